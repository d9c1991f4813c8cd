// Fixed identities and names of the local stack. Every value here is the same on every start, so
// tests and documents can name them.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const REGION = 'us-west-2';
// fauxqs writes this account into every queue and topic ARN, so the whole stack uses it.
export const LOCAL_ACCOUNT = '000000000000';
export const LOCAL_ENVIRONMENT = 'local';
export const CONFIG_BUCKET = 'qzt-brimhaven';

export const USERS = [
  {
    accessKeyId: 'AKIDLOCALUSER',
    secretAccessKey: 'local-user-secret',
    arn: `arn:aws:iam::${LOCAL_ACCOUNT}:user/local-user`,
    userId: 'AIDALOCALUSER0000001',
  },
  {
    accessKeyId: 'AKIDLOCALOTHER',
    secretAccessKey: 'local-other-secret',
    arn: `arn:aws:iam::${LOCAL_ACCOUNT}:user/other-user`,
    userId: 'AIDALOCALOTHER000002',
  },
  {
    accessKeyId: 'AKIDLOCALDENIED',
    secretAccessKey: 'local-denied-secret',
    arn: `arn:aws:iam::${LOCAL_ACCOUNT}:user/denied-user`,
    userId: 'AIDALOCALDENIED00003',
    kmsDenied: true,
  },
];

export const KEY_IDS = {
  local: '0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e01',
  disabled: '0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e02',
};

const here = path.dirname(fileURLToPath(import.meta.url));
export const DEFAULT_DEPLOYMENT_FILE = path.resolve(here, '../../../config/deployment.json');

const DEPLOYMENT_KEYS = [
  'production_account_id',
  'inventory_account_id',
  'production_kms_key_id',
  'inventory_endpoint',
  'config_account_id',
  'region',
];

// Reads the deployment settings shared with the C++ build. Missing keys are an error: the stack
// would otherwise seed production's key under a wrong ARN without anyone noticing.
export function readDeployment(file = DEFAULT_DEPLOYMENT_FILE) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (err) {
    throw new Error(`cannot read deployment settings ${file}: ${err.message}`);
  }
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (err) {
    throw new Error(`deployment settings ${file} are not valid JSON: ${err.message}`);
  }
  for (const key of DEPLOYMENT_KEYS) {
    if (typeof doc[key] !== 'string' || doc[key] === '') {
      throw new Error(`deployment settings ${file} lack a text value for "${key}"`);
    }
  }
  if (!/^\d{12}$/.test(doc.production_account_id)) {
    throw new Error(`deployment settings ${file}: production_account_id must be 12 digits`);
  }
  return doc;
}
