import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { S3Client, GetObjectCommand, PutObjectCommand, HeadObjectCommand } from '@aws-sdk/client-s3';
import { startStack, rejectsWith } from './helpers.js';

let stack;
let s3;
before(async () => {
  stack = await startStack();
  s3 = new S3Client(stack.config(undefined, { forcePathStyle: true }));
});
after(() => stack.stop());

test("the local environment's document names the stack's own resources", async () => {
  const out = await s3.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'brimhaven-configs/local.json' }));
  const doc = JSON.parse(await out.Body.transformToString());
  assert.equal(doc.environment, 'local');
  assert.equal(doc.aws_region, 'us-west-2');
  assert.equal(doc.table_name, 'brimhaven-local');
  assert.equal(doc.key_id, 'alias/brimhaven-local');
  assert.deepEqual(doc.kms_key, { region: 'us-west-2', key_arn: 'arn:aws:kms:us-west-2:000000000000:key/0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e01' });
  assert.equal(doc.topic_arn, 'arn:aws:sns:us-west-2:000000000000:brimhaven-local');
  assert.equal(doc.account_id, '000000000000');
  assert.equal(doc.inventory_status_url, `${stack.endpoint}/inventory`);
  assert.equal(doc.brimhaven_audit_table_arn, 'arn:aws:dynamodb:us-west-2:000000000000:table/brimhaven-local_audit');
  assert.equal(doc.namespaces_table_arn, 'arn:aws:dynamodb:us-west-2:000000000000:table/brimhaven-local_namespaces');
  assert.equal(doc.role_owners_table_name, 'brimhaven-local_role_owners');
  for (const key of ['role_arn', 'inventory_role_arn', 'cloudwatch_role_arn', 'aux_policy_arn', 'rw_aux_policy_arn']) {
    assert.match(doc[key], /^arn:aws:iam::000000000000:(role|policy)\//, key);
  }
});

test('keys are taken exactly as sent: dot segments are not resolved', async () => {
  await rejectsWith(s3.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'brimhaven-configs/../local.json' })), 'NoSuchKey');
  await rejectsWith(s3.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'x/../brimhaven-configs/local.json' })), 'NoSuchKey');
  await s3.send(new PutObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'a/../b.json', Body: 'dots' }));
  const out = await s3.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'a/../b.json' }));
  assert.equal(await out.Body.transformToString(), 'dots');
  await rejectsWith(s3.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'b.json' })), 'NoSuchKey');
  const { body } = await stack.admin('GET', 'requests?service=s3&operation=GetObject');
  assert.equal(body.at(-1).params.Key, 'b.json');
  assert.equal(body.at(-2).params.Key, 'a/../b.json');
});

test('objects with awkward keys round-trip; HEAD reports the length', async () => {
  const Key = 'dir/with space/ünïcode+plus=eq&amp.txt';
  await s3.send(new PutObjectCommand({ Bucket: 'qzt-brimhaven', Key, Body: 'payload' }));
  const head = await s3.send(new HeadObjectCommand({ Bucket: 'qzt-brimhaven', Key }));
  assert.equal(head.ContentLength, 7);
  await rejectsWith(s3.send(new GetObjectCommand({ Bucket: 'no-such-bucket', Key: 'x' })), 'NoSuchBucket');
});
