// Reads and writes secrets in the stored format with nothing but the AWS JavaScript SDK and
// Node's crypto, independently of the C++ code: the value is AES-256-GCM under a KMS data key
// bound to {"name", "updated_at"}, stored as base64(nonce ‖ ciphertext ‖ tag) with the key ARN
// that KMS reported as additional authenticated data.
//
//   node stored_format.cjs write '<json>'   writes items; prints what it wrote
//   node stored_format.cjs read '<json>'    opens one stored item; prints its plaintext (base64)
//
// The endpoint and credentials come from AWS_ENDPOINT_URL, AWS_REGION and the usual variables.
// Run with NODE_PATH pointing at tools/local-aws/node_modules.
'use strict';

const crypto = require('node:crypto');
const { KMSClient, GenerateDataKeyCommand, DecryptCommand } = require('@aws-sdk/client-kms');
const { DynamoDBClient, PutItemCommand, GetItemCommand } = require('@aws-sdk/client-dynamodb');

const clientConfig = {
  endpoint: process.env.AWS_ENDPOINT_URL,
  region: process.env.AWS_REGION || 'us-west-2',
};
const kms = new KMSClient(clientConfig);
const dynamodb = new DynamoDBClient(clientConfig);

function namespaceOf(name) {
  const slash = name.indexOf('/');
  return slash < 0 ? name : name.slice(0, slash);
}

// item: { name, plaintext (base64), updated_at, class, cross_env, key_id, tables: [...] }
async function write(item) {
  const context = { name: item.name, updated_at: String(item.updated_at) };
  const dataKey = await kms.send(
    new GenerateDataKeyCommand({ KeyId: item.key_id, KeySpec: 'AES_256', EncryptionContext: context }),
  );
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.from(dataKey.Plaintext), nonce);
  cipher.setAAD(Buffer.from(dataKey.KeyId, 'utf8'));
  const body = Buffer.concat([cipher.update(Buffer.from(item.plaintext, 'base64')), cipher.final()]);
  const sealed = Buffer.concat([nonce, body, cipher.getAuthTag()]);
  Buffer.from(dataKey.Plaintext).fill(0);

  const ns = namespaceOf(item.name);
  const attributes = {
    tombstone: { BOOL: false },
    name: { S: item.name },
    namespace: ns === '' ? { NULL: true } : { S: ns },
    updated_at: { N: String(item.updated_at) },
    value: { S: sealed.toString('base64') },
    key: { S: Buffer.from(dataKey.CiphertextBlob).toString('base64') },
    key_arn: { S: dataKey.KeyId },
    do_not_broadcast: { BOOL: false },
    class: { N: String(item.class ?? 3) },
    cross_env: { BOOL: Boolean(item.cross_env) },
    selected_at: { N: '0' },
  };
  for (const table of item.tables) {
    await dynamodb.send(new PutItemCommand({ TableName: table, Item: attributes }));
  }
  return { name: item.name, updated_at: item.updated_at, key_arn: dataKey.KeyId, value_length: sealed.length };
}

// request: { table, key: { name, updated_at? } }
async function read(request) {
  const key = { name: { S: request.key.name } };
  if (request.key.updated_at !== undefined) key.updated_at = { N: String(request.key.updated_at) };
  const { Item } = await dynamodb.send(new GetItemCommand({ TableName: request.table, Key: key, ConsistentRead: true }));
  if (!Item) throw new Error(`no item ${JSON.stringify(request.key)} in ${request.table}`);
  const context = { name: Item.name.S, updated_at: Item.updated_at.N };
  const dataKey = await kms.send(
    new DecryptCommand({ CiphertextBlob: Buffer.from(Item.key.S, 'base64'), EncryptionContext: context }),
  );
  const sealed = Buffer.from(Item.value.S, 'base64');
  const nonce = sealed.subarray(0, 12);
  const tag = sealed.subarray(sealed.length - 16);
  const decipher = crypto.createDecipheriv('aes-256-gcm', Buffer.from(dataKey.Plaintext), nonce);
  decipher.setAAD(Buffer.from(Item.key_arn.S, 'utf8'));
  decipher.setAuthTag(tag);
  const plaintext = Buffer.concat([decipher.update(sealed.subarray(12, sealed.length - 16)), decipher.final()]);
  return { plaintext: plaintext.toString('base64'), key_arn: Item.key_arn.S };
}

async function main() {
  const [mode, json] = process.argv.slice(2);
  const input = JSON.parse(json);
  let output;
  if (mode === 'write') {
    output = [];
    for (const item of input) output.push(await write(item));
  } else if (mode === 'read') {
    output = await read(input);
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
  process.stdout.write(JSON.stringify(output) + '\n');
}

main().catch((err) => {
  process.stderr.write(`${err.name}: ${err.message}\n`);
  process.exit(1);
});
