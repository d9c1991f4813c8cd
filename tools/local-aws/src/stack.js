// Assembles the stack: the emulators, the stack's own services, the admin API and the endpoint
// in front of them, then seeds the fixed resources.
import { REGION, LOCAL_ACCOUNT, USERS, readDeployment } from './settings.js';
import { CredentialStore, expireCredentialsResource } from './credentials.js';
import { Records } from './records.js';
import { createDynamo } from './backends/dynamodb.js';
import { createBroadcaster } from './broadcaster.js';
import { createFauxqs } from './backends/fauxqs.js';
import { withProductionTopics } from './backends/topic-accounts.js';
import { KeyRing, createKms } from './services/kms.js';
import { createSts } from './services/sts.js';
import { createSso } from './services/sso.js';
import { createMfaRoles } from './services/mfa.js';
import { createCloudWatch } from './services/cloudwatch.js';
import { createInventory } from './services/inventory.js';
import { createAdmin } from './admin.js';
import { createFrontDoor } from './front-door.js';
import { seed } from './seed.js';
import { openNetwork } from './network.js';
import { openDataDir } from './data-dir.js';
import { withPageLimits, pageLimitsResource } from './backends/dynamodb-pages.js';
import { withIndexKeyChecks } from './backends/dynamodb-index-keys.js';
import { environmentsResource } from './environments.js';

export async function startStack({ port = 0, stsExpirySeconds = 3600, deploymentFile, tls = false, perServicePorts = false, latencyMs = 0, dataDir, broadcasts = true } = {}) {
  const deployment = readDeployment(deploymentFile);
  const data = dataDir ? openDataDir(dataDir) : null;
  const records = new Records();
  const credentials = new CredentialStore(USERS);
  const keyRing = new KeyRing();
  const dynamo = createDynamo(data ? { path: data.dynamoPath, streams: data.streams, onStreamsChange: data.saveStreams } : {});
  const fauxqs = await createFauxqs({ persistence: data?.queues });
  const mfa = createMfaRoles();
  const sts = createSts({ credentials, records, stsExpirySeconds, mfa });
  const sso = createSso({ credentials, records, stsExpirySeconds });
  const broadcaster = createBroadcaster({ dynamo, fauxqs, next: withPageLimits(dynamo, records), enabled: broadcasts });
  const handlers = {
    dynamodb: withIndexKeyChecks(dynamo, broadcaster.handler),
    sqs: fauxqs,
    sns: withProductionTopics(fauxqs, deployment.production_account_id),
    s3: fauxqs,
    kms: createKms(keyRing),
    sts,
    monitoring: createCloudWatch({ records }),
    inventory: createInventory({ records }),
    sso: sso.portal,
    'sso-oidc': sso.oidc,
  };

  let seeded = null;
  let endpoint = null;
  const info = () => ({
    endpoint,
    region: REGION,
    account: LOCAL_ACCOUNT,
    users: USERS.map(({ accessKeyId, secretAccessKey, arn, kmsDenied }) => ({ accessKeyId, secretAccessKey, arn, kmsDenied: !!kmsDenied })),
    stsExpirySeconds,
    ...(seeded && { kmsKeys: seeded.kmsKeys, topics: seeded.topics, tables: seeded.tables, bucket: seeded.bucket, configKeys: seeded.configKeys }),
  });
  let network = null;
  const resources = {
    'dynamodb-pages': pageLimitsResource(records),
    environments: environmentsResource({
      keyRing,
      dynamo,
      fauxqs,
      broadcaster,
      host: () => `127.0.0.1:${network.port}`,
      inventoryEndpoint: () => network.inventoryEndpoint ?? network.endpoint,
    }),
    'expire-credentials': expireCredentialsResource(credentials),
    ...sso.admin,
    ...mfa.admin,
    ...broadcaster.admin,
  };
  const admin = createAdmin({ records, info, resources });
  const unsigned = { sts: sts.unsigned, sso: sso.portal.unsigned, 'sso-oidc': sso.oidc.unsigned };
  network = await openNetwork({
    handler: createFrontDoor({ credentials, records, handlers, admin, unsigned }),
    port,
    tls,
    perServicePorts,
    latencyMs,
  });
  endpoint = network.endpoint;
  const actualPort = network.port;

  async function close() {
    await network.close();
    await fauxqs.close();
    data?.close();
  }

  try {
    seeded = await seed({ endpoint, inventoryEndpoint: network.inventoryEndpoint, host: `127.0.0.1:${actualPort}`, deployment, keyRing, dynamo, fauxqs });
    data?.keepKeys(keyRing);
  } catch (err) {
    await close();
    throw err;
  }

  return { port: actualPort, endpoint, services: network.services, caFile: network.caFile, user: USERS[0], records, close };
}
