// Writes one secret version the way the stored format describes it, independently of the C++
// code: a KMS data key bound to {"name", "updated_at"}, AES-256-GCM with a 12-byte nonce and the
// key ARN as additional data, value = nonce || ciphertext || tag, base64 in the items.
//
// usage: node seal_item.cjs '<json>'  with the JSON fields
//   name, plaintextBase64, updatedAt, env (tables brimhaven-<env>), keyId,
//   optional: class, tombstone, actionUser, serviceName, audit (default true), main (default true),
//   rawValue / rawKey (stored as they are, to build broken items), contextUpdatedAt (binds the
//   data key to another version than the one stored)
// Endpoint and credentials come from the AWS_* environment variables of the local stack.
'use strict';
const path = require('node:path');
const crypto = require('node:crypto');
const { createRequire } = require('node:module');

const stackRequire = createRequire(
  path.resolve(__dirname, '../../../tools/local-aws/package.json'));
const { KMSClient, GenerateDataKeyCommand } = stackRequire('@aws-sdk/client-kms');
const { DynamoDBClient, PutItemCommand } = stackRequire('@aws-sdk/client-dynamodb');

function text(value) {
  return value ? { S: value } : { NULL: true };
}

async function main() {
  const input = JSON.parse(process.argv[2]);
  const config = { region: process.env.AWS_REGION, endpoint: process.env.AWS_ENDPOINT_URL };
  const kms = new KMSClient(config);
  const dynamo = new DynamoDBClient(config);
  const updatedAt = String(input.updatedAt);

  const dataKey = await kms.send(new GenerateDataKeyCommand({
    KeyId: input.keyId,
    KeySpec: 'AES_256',
    EncryptionContext: { name: input.name, updated_at: String(input.contextUpdatedAt ?? updatedAt) },
  }));
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.from(dataKey.Plaintext), nonce);
  cipher.setAAD(Buffer.from(dataKey.KeyId, 'utf8'));
  const sealed = Buffer.concat([
    nonce, cipher.update(Buffer.from(input.plaintextBase64, 'base64')), cipher.final(),
    cipher.getAuthTag(),
  ]);

  const slash = input.name.indexOf('/');
  const item = {
    tombstone: { BOOL: Boolean(input.tombstone) },
    name: { S: input.name },
    namespace: text(slash < 0 ? input.name : input.name.slice(0, slash)),
    updated_at: { N: updatedAt },
    value: text(input.rawValue ?? sealed.toString('base64')),
    key: text(input.rawKey ?? Buffer.from(dataKey.CiphertextBlob).toString('base64')),
    key_arn: text(dataKey.KeyId),
    do_not_broadcast: { BOOL: false },
    class: { N: String(input.class ?? 3) },
    cross_env: { BOOL: false },
    selected_at: { N: '0' },
  };
  const table = `brimhaven-${input.env}`;
  if (input.main !== false) {
    await dynamo.send(new PutItemCommand({ TableName: table, Item: item }));
  }
  if (input.audit !== false) {
    await dynamo.send(new PutItemCommand({
      TableName: `${table}_audit`,
      Item: {
        ...item,
        action_user: text(input.actionUser ?? 'arn:aws:iam::000000000000:user/seeder'),
        service_name: text(input.serviceName ?? 'seeder'),
        previous_version: { N: '0' },
      },
    }));
  }
  process.stdout.write(JSON.stringify({ keyArn: dataKey.KeyId }) + '\n');
}

main().catch((err) => {
  process.stderr.write(`seal_item: ${err.stack || err}\n`);
  process.exit(1);
});
