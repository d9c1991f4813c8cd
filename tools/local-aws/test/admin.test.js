// Recorded requests, injected faults and the rest of the admin API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DynamoDBClient, PutItemCommand, GetItemCommand, ListTablesCommand } from '@aws-sdk/client-dynamodb';
import { KMSClient, ListAliasesCommand } from '@aws-sdk/client-kms';
import { STSClient, GetCallerIdentityCommand } from '@aws-sdk/client-sts';
import { S3Client, GetObjectCommand } from '@aws-sdk/client-s3';
import { SQSClient, ListQueuesCommand } from '@aws-sdk/client-sqs';
import { CloudWatchClient, PutMetricDataCommand } from '@aws-sdk/client-cloudwatch';
import { startStack, rejectsWith, signedFetch, USER } from './helpers.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(() => stack.stop());

const item = { name: { S: 'n' }, namespace: { S: 'n' } };

test('requests are recorded in order with their parameters and key', async () => {
  await stack.admin('POST', 'reset');
  const ddb = new DynamoDBClient(stack.config());
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local', Item: item }));
  await ddb.send(new GetItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: 'n' } } }));
  await new STSClient(stack.config()).send(new GetCallerIdentityCommand({}));
  const { body } = await stack.admin('GET', 'requests');
  assert.deepEqual(
    body.map((r) => [r.service, r.operation, r.accessKeyId, r.status]),
    [
      ['dynamodb', 'PutItem', USER.accessKeyId, 200],
      ['dynamodb', 'GetItem', USER.accessKeyId, 200],
      ['sts', 'GetCallerIdentity', USER.accessKeyId, 200],
    ],
  );
  assert.deepEqual(body[0].params, { TableName: 'brimhaven-local', Item: item });
  assert.ok(!Number.isNaN(Date.parse(body[0].time)));
  assert.equal((await stack.admin('DELETE', 'requests')).status, 200);
  assert.deepEqual((await stack.admin('GET', 'requests')).body, []);
});

test('throttling faults use each protocol\'s error and hit only the next N matching requests', async () => {
  await stack.admin('POST', 'reset');
  const cases = [
    ['dynamodb', 'PutItem', () => new DynamoDBClient(stack.config()).send(new PutItemCommand({ TableName: 'brimhaven-local', Item: item })), 'ProvisionedThroughputExceededException'],
    ['kms', undefined, () => new KMSClient(stack.config()).send(new ListAliasesCommand({})), 'ThrottlingException'],
    ['sts', undefined, () => new STSClient(stack.config()).send(new GetCallerIdentityCommand({})), 'Throttling'],
    ['s3', 'GetObject', () => new S3Client({ ...stack.config(), forcePathStyle: true }).send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'brimhaven-configs/local.json' })), 'SlowDown'],
    ['sqs', undefined, () => new SQSClient(stack.config()).send(new ListQueuesCommand({})), 'ThrottlingException'],
    ['monitoring', undefined, () => new CloudWatchClient(stack.config()).send(new PutMetricDataCommand({ Namespace: 'N', MetricData: [{ MetricName: 'm', Value: 1 }] })), 'ThrottlingException'],
  ];
  for (const [service, operation, call, code] of cases) {
    assert.equal((await stack.admin('POST', 'faults', { service, operation, count: 2, kind: 'throttle' })).status, 200);
    await rejectsWith(call(), code).catch((e) => assert.fail(`${service}: ${e.message}`));
    await rejectsWith(call(), code);
    await call();
  }
  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'PutItem', kind: 'throttle' });
  await new DynamoDBClient(stack.config()).send(new ListTablesCommand({}));
  const { body } = await stack.admin('GET', 'requests?service=dynamodb');
  assert.deepEqual(body.map((r) => r.fault ?? null), ['throttle', 'throttle', null, null]);
  assert.equal((await stack.admin('GET', 'faults')).body.length, 1);
  await stack.admin('DELETE', 'faults');
  assert.deepEqual((await stack.admin('GET', 'faults')).body, []);
});

test('500 and 503 faults, and the SDK retrying through them', async () => {
  await stack.admin('POST', 'reset');
  await stack.admin('POST', 'faults', { service: 'dynamodb', count: 1, kind: '500' });
  const once = new DynamoDBClient(stack.config());
  const err = await rejectsWith(once.send(new ListTablesCommand({})), 'InternalServerError');
  assert.equal(err.$metadata.httpStatusCode, 500);
  await stack.admin('POST', 'faults', { service: 'kms', count: 1, kind: '503' });
  const unavailable = await rejectsWith(new KMSClient(stack.config()).send(new ListAliasesCommand({})), 'ServiceUnavailableException');
  assert.equal(unavailable.$metadata.httpStatusCode, 503);

  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'ListTables', count: 2, kind: '503' });
  const retrying = new DynamoDBClient({ ...stack.config(), maxAttempts: 3, retryStrategy: undefined });
  const out = await retrying.send(new ListTablesCommand({}));
  assert.equal(out.$metadata.attempts, 3);
});

test('a dropped connection fails the call; a delay only slows it', async () => {
  await stack.admin('POST', 'reset');
  const sts = new STSClient(stack.config());
  await stack.admin('POST', 'faults', { service: 'sts', operation: 'GetCallerIdentity', kind: 'drop' });
  await assert.rejects(sts.send(new GetCallerIdentityCommand({})), (e) => /socket|ECONNRESET|hang up|closed/i.test(`${e.code} ${e.message}`));
  await sts.send(new GetCallerIdentityCommand({}));
  await stack.admin('POST', 'faults', { service: 'sts', kind: 'delay', delayMs: 300 });
  const start = Date.now();
  await sts.send(new GetCallerIdentityCommand({}));
  assert.ok(Date.now() - start >= 280);
  const { body } = await stack.admin('GET', 'requests');
  assert.deepEqual(body.map((r) => r.fault ?? null), ['drop', null, 'delay']);

  // Faults reach the inventory too.
  await stack.admin('POST', 'faults', { service: 'inventory', kind: 'throttle' });
  const heartbeat = await signedFetch(stack.endpoint, { service: 'execute-api', method: 'PUT', path: '/inventory/heartbeat', body: '{}' });
  assert.equal(heartbeat.status, 429);
});

test('the admin API rejects bad input', async () => {
  for (const fault of [{ kind: 'throttle' }, { service: 'sts', kind: 'explode' }, { service: 'sts', kind: 'delay' }, { service: 'sts', kind: '500', count: 0 }]) {
    const { status, body } = await stack.admin('POST', 'faults', fault);
    assert.equal(status, 400, JSON.stringify(fault));
    assert.ok(body.error);
  }
  assert.equal((await stack.admin('PUT', 'inventory', { status: 'ok' })).status, 400);
  assert.equal((await stack.admin('GET', 'nothing-here')).status, 404);
  assert.equal((await stack.admin('POST', 'requests')).status, 405);
  const raw = await fetch(`${stack.endpoint}/_local/faults`, { method: 'POST', body: '{not json' });
  assert.equal(raw.status, 400);
});

test('reset clears records and faults but keeps the data', async () => {
  await stack.admin('POST', 'faults', { service: 'sts', kind: 'throttle', count: 5 });
  await stack.admin('PUT', 'inventory', { status: 500, body: 'x' });
  assert.equal((await stack.admin('POST', 'reset')).status, 200);
  for (const list of ['requests', 'metrics', 'heartbeats', 'assumed-roles', 'faults']) {
    assert.deepEqual((await stack.admin('GET', list)).body, [], list);
  }
  assert.equal((await stack.admin('GET', 'inventory')).body.status, 200);
  await new STSClient(stack.config()).send(new GetCallerIdentityCommand({}));
  const info = (await stack.admin('GET', 'info')).body;
  assert.equal(info.tables.length, 6);
});
