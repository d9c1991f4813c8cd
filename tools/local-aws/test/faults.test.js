// Fault rules: matching by service, operation and request parameters, skip and count, persistent
// rules, chosen AWS errors and delays past the client's timeout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DynamoDBClient, PutItemCommand, GetItemCommand, QueryCommand } from '@aws-sdk/client-dynamodb';
import { STSClient, GetCallerIdentityCommand, AssumeRoleCommand } from '@aws-sdk/client-sts';
import { startStack, rejectsWith, OTHER } from './helpers.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(() => stack.stop());

const MAIN = 'brimhaven-local';
const AUDIT = 'brimhaven-local_audit';

function put(ddb, table, name) {
  const item = { name: { S: name }, namespace: { S: 'f' } };
  if (table === AUDIT) item.updated_at = { N: '1' };
  return ddb.send(new PutItemCommand({ TableName: table, Item: item }));
}

// Outcome of each call: 'ok' or the error's name.
async function outcomes(calls) {
  const out = [];
  for (const call of calls) {
    try {
      await call();
      out.push('ok');
    } catch (err) {
      out.push(err.name);
    }
  }
  return out;
}

test('a rule matches request parameters, nested ones included', async () => {
  await stack.admin('POST', 'reset');
  const ddb = new DynamoDBClient(stack.config());
  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'PutItem', params: { TableName: AUDIT }, kind: 'throttle', persistent: true });
  await stack.admin('POST', 'faults', { service: 'dynamodb', params: { 'Key.name.S': 'wanted' }, kind: '500' });
  const results = await outcomes([
    () => put(ddb, MAIN, 'a'),
    () => put(ddb, AUDIT, 'a'),
    () => ddb.send(new GetItemCommand({ TableName: MAIN, Key: { name: { S: 'other' } } })),
    () => ddb.send(new GetItemCommand({ TableName: MAIN, Key: { name: { S: 'wanted' } } })),
    () => put(ddb, AUDIT, 'b'),
  ]);
  assert.deepEqual(results, ['ok', 'ProvisionedThroughputExceededException', 'ok', 'InternalServerError', 'ProvisionedThroughputExceededException']);
  const [rule] = (await stack.admin('GET', 'faults')).body;
  assert.equal(rule.hits, 2);
  assert.equal(rule.remaining, null);
});

test('skip lets the first N matching requests through, count hits the next M', async () => {
  await stack.admin('POST', 'reset');
  const ddb = new DynamoDBClient(stack.config());
  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'PutItem', params: { TableName: MAIN }, skip: 2, count: 2, kind: '503' });
  // Requests to the audit table do not count towards the skip.
  const results = await outcomes([MAIN, AUDIT, MAIN, AUDIT, MAIN, MAIN, MAIN].map((table) => () => put(ddb, table, 's')));
  assert.deepEqual(results, ['ok', 'ok', 'ok', 'ok', 'ServiceUnavailableException', 'ServiceUnavailableException', 'ok']);
  assert.deepEqual((await stack.admin('GET', 'faults')).body, []);
  const records = (await stack.admin('GET', 'requests')).body;
  assert.deepEqual(records.map((r) => r.fault ?? null), [null, null, null, null, '503', '503', null]);
});

test('a rule that is still skipping leaves the request to the next rule', async () => {
  await stack.admin('POST', 'reset');
  const sts = new STSClient(stack.config());
  await stack.admin('POST', 'faults', { service: 'sts', skip: 1, kind: '500' });
  await stack.admin('POST', 'faults', { service: 'sts', kind: 'throttle' });
  const results = await outcomes([1, 2, 3].map(() => () => sts.send(new GetCallerIdentityCommand({}))));
  assert.deepEqual(results, ['Throttling', 'InternalFailure', 'ok']);
});

test('a rule for one access key also hits the roles that key assumed, and no one else', async () => {
  await stack.admin('POST', 'reset');
  const assumed = await new STSClient(stack.config(OTHER)).send(
    new AssumeRoleCommand({ RoleArn: 'arn:aws:iam::000000000000:role/chained', RoleSessionName: 'faults-test' }),
  );
  const role = { accessKeyId: assumed.Credentials.AccessKeyId, secretAccessKey: assumed.Credentials.SecretAccessKey, sessionToken: assumed.Credentials.SessionToken };
  await stack.admin('POST', 'faults', { service: 'sts', operation: 'GetCallerIdentity', accessKeyId: OTHER.accessKeyId, kind: '500', persistent: true });
  const call = (credentials) => () => new STSClient(stack.config(credentials)).send(new GetCallerIdentityCommand({}));
  assert.deepEqual(await outcomes([call(undefined), call(OTHER), call(role)]), ['ok', 'InternalFailure', 'InternalFailure']);
  await stack.admin('POST', 'faults', { service: 'sts', kind: '500' });
  await stack.admin('DELETE', `faults?accessKeyId=${OTHER.accessKeyId}`);
  assert.deepEqual((await stack.admin('GET', 'faults')).body.map((f) => f.accessKeyId ?? null), [null]);
});

test('an error fault answers with the given code and status in each protocol', async () => {
  await stack.admin('POST', 'reset');
  await stack.admin('POST', 'faults', { service: 'dynamodb', kind: 'error', code: 'AccessDeniedException', status: 400, message: 'no access' });
  const denied = await rejectsWith(put(new DynamoDBClient(stack.config()), MAIN, 'e'), 'AccessDeniedException');
  assert.equal(denied.$metadata.httpStatusCode, 400);
  assert.equal(denied.message, 'no access');
  await stack.admin('POST', 'faults', { service: 'sts', kind: 'error', code: 'RegionDisabledException', status: 403 });
  const disabled = await rejectsWith(new STSClient(stack.config()).send(new GetCallerIdentityCommand({})), 'RegionDisabledException');
  assert.equal(disabled.$metadata.httpStatusCode, 403);
});

test('an answer fault sends the given status and raw body in the protocol\'s content type', async () => {
  await stack.admin('POST', 'reset');
  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'Query', kind: 'answer', body: '{"Count":1}' });
  const query = await new DynamoDBClient(stack.config()).send(new QueryCommand({ TableName: MAIN, KeyConditionExpression: '#n = :n', ExpressionAttributeNames: { '#n': 'name' }, ExpressionAttributeValues: { ':n': { S: 'x' } } }));
  assert.equal(query.Count, 1);
  assert.equal(query.Items, undefined);
});

test('a delay past the client\'s timeout fails the call, and the abandoned write is never applied', async () => {
  await stack.admin('POST', 'reset');
  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'PutItem', kind: 'delay', delayMs: 600 });
  const impatient = new DynamoDBClient(stack.config(undefined, { requestHandler: { requestTimeout: 150, throwOnRequestTimeout: true } }));
  await assert.rejects(put(impatient, MAIN, 'late'), (e) => /timeout|timed out/i.test(`${e.name} ${e.message}`));
  await new Promise((resolve) => setTimeout(resolve, 800));
  const ddb = new DynamoDBClient(stack.config());
  const got = await ddb.send(new GetItemCommand({ TableName: MAIN, Key: { name: { S: 'late' } }, ConsistentRead: true }));
  assert.equal(got.Item, undefined);
  // A patient client gets its answer after the delay.
  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'PutItem', kind: 'delay', delayMs: 200 });
  await put(ddb, MAIN, 'late');
  assert.ok((await ddb.send(new GetItemCommand({ TableName: MAIN, Key: { name: { S: 'late' } }, ConsistentRead: true }))).Item);
});

test('a lost answer fails the call although the write was applied', async () => {
  await stack.admin('POST', 'reset');
  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'PutItem', kind: 'lose' });
  const once = new DynamoDBClient(stack.config(undefined, { maxAttempts: 1 }));
  await assert.rejects(put(once, MAIN, 'lost-answer'));
  const ddb = new DynamoDBClient(stack.config());
  const got = await ddb.send(new GetItemCommand({ TableName: MAIN, Key: { name: { S: 'lost-answer' } }, ConsistentRead: true }));
  assert.equal(got.Item?.name?.S, 'lost-answer');
  const [record] = (await stack.admin('GET', 'requests?operation=PutItem')).body;
  assert.equal(record.fault, 'lose');
});

test('bad fault rules are refused with a reason', async () => {
  const bad = [
    { service: 'sts', kind: '500', params: ['TableName'] },
    { service: 'sts', kind: '500', params: { 'a..b': 1 } },
    { service: 'sts', kind: '500', skip: -1 },
    { service: 'sts', kind: '500', persistent: 'yes' },
    { service: 'sts', kind: 'error' },
    { service: 'sts', kind: 'error', code: 'X', status: 200 },
    { service: 'sts', kind: 'answer' },
    { service: 'sts', kind: 'answer', body: '{}', status: 100 },
    { service: 'sts', kind: '500', accessKeyId: '' },
  ];
  for (const fault of bad) {
    const { status, body } = await stack.admin('POST', 'faults', fault);
    assert.equal(status, 400, JSON.stringify(fault));
    assert.ok(body.error);
  }
});
