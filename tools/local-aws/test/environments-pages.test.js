// Environments made through the admin API, and small DynamoDB pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DynamoDBClient, ListTablesCommand, PutItemCommand, ScanCommand, QueryCommand } from '@aws-sdk/client-dynamodb';
import { S3Client, GetObjectCommand } from '@aws-sdk/client-s3';
import { startStack } from './helpers.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(() => stack.stop());

async function allTables(ddb) {
  const names = [];
  let start;
  do {
    const page = await ddb.send(new ListTablesCommand({ ExclusiveStartTableName: start }));
    names.push(...page.TableNames);
    start = page.LastEvaluatedTableName;
  } while (start);
  return names;
}

async function documentOf(name) {
  const s3 = new S3Client({ ...stack.config(), forcePathStyle: true });
  const object = await s3.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: `brimhaven-configs/${name}.json` }));
  return JSON.parse(await object.Body.transformToString());
}

test('an environment gets its document and only the tables asked for', async () => {
  const ddb = new DynamoDBClient(stack.config());
  const bare = await stack.admin('POST', 'environments', { name: 'bare' });
  assert.equal(bare.status, 200);
  assert.deepEqual(bare.body.tables, []);
  const doc = await documentOf('bare');
  assert.equal(doc.table_name, 'brimhaven-bare');
  assert.equal(doc.key_id, 'alias/brimhaven-local');
  assert.equal(doc.environment, 'bare');
  assert.match(doc.kms_key.key_arn, /key\/0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e01$/);

  const half = await stack.admin('POST', 'environments', { name: 'half', tables: ['audit'], keyId: 'alias/brimhaven-disabled' });
  assert.equal(half.status, 200);
  assert.deepEqual(half.body.tables, ['brimhaven-half_audit']);
  assert.match((await documentOf('half')).kms_key.key_arn, /key\/0b5e6a3c-4d1f-4e8a-9c27-6f3d2b1a0e02$/);

  const tables = await allTables(ddb);
  assert.ok(tables.includes('brimhaven-half_audit'));
  assert.ok(!tables.some((t) => t.startsWith('brimhaven-bare') || t === 'brimhaven-half' || t === 'brimhaven-half_namespaces'));
});

test("an environment gets its topic; the stack broadcasts its writes only when asked", async () => {
  const ddb = new DynamoDBClient(stack.config());
  const loud = await stack.admin('POST', 'environments', { name: 'loud', tables: ['main'], broadcasts: true });
  const quiet = await stack.admin('POST', 'environments', { name: 'quiet', tables: ['main'] });
  for (const made of [loud, quiet]) {
    assert.equal(made.status, 200);
    assert.equal(made.body.topicArn, made.body.document.topic_arn);
  }
  await stack.admin('DELETE', 'broadcasts');
  for (const table of ['brimhaven-loud', 'brimhaven-quiet']) {
    await ddb.send(new PutItemCommand({
      TableName: table,
      Item: { name: { S: 'l/a' }, namespace: { S: 'l' }, updated_at: { N: '1700000000' } },
    }));
  }
  const { body } = await stack.admin('GET', 'broadcasts');
  assert.deepEqual(body.published.map(({ topicArn, message }) => [topicArn, JSON.parse(message)]), [
    [loud.body.topicArn, { Name: { S: 'l/a' }, UpdatedAt: { S: '1700000000' } }],
  ]);
  assert.equal((await stack.admin('POST', 'environments', { name: 'odd', broadcasts: 'yes' })).status, 400);
});

test('bad environments are refused with 400 and change nothing', async () => {
  for (const body of [
    { name: 'local' },
    { name: '../x' },
    { name: '' },
    { name: 'ok', tables: ['main', 'other'] },
    { name: 'ok', keyId: 'alias/none' },
  ]) {
    const answer = await stack.admin('POST', 'environments', body);
    assert.equal(answer.status, 400, JSON.stringify(body));
    assert.ok(answer.body.error);
  }
  assert.equal((await stack.admin('GET', 'environments')).status, 405);
});

test('page limits cut Scan, Query and ListTables pages but not the recorded request', async () => {
  const ddb = new DynamoDBClient(stack.config());
  await stack.admin('POST', 'environments', { name: 'paged', tables: ['main'] });
  for (const name of ['p/a', 'p/b', 'p/c', 'p/d', 'p/e']) {
    await ddb.send(new PutItemCommand({ TableName: 'brimhaven-paged', Item: { name: { S: name }, namespace: { S: 'p' } } }));
  }
  await stack.admin('POST', 'reset');
  assert.deepEqual((await stack.admin('PUT', 'dynamodb-pages', { Scan: 2, Query: 3, ListTables: 1 })).body, { Scan: 2, Query: 3, ListTables: 1 });

  const first = await ddb.send(new ScanCommand({ TableName: 'brimhaven-paged' }));
  assert.equal(first.Items.length, 2);
  assert.ok(first.LastEvaluatedKey);
  const { body: recorded } = await stack.admin('GET', 'requests?operation=Scan');
  assert.equal(recorded[0].params.Limit, undefined);
  const one = await ddb.send(new ScanCommand({ TableName: 'brimhaven-paged', Limit: 1 }));
  assert.equal(one.Items.length, 1);
  const query = await ddb.send(new QueryCommand({
    TableName: 'brimhaven-paged', IndexName: 'namespace_name', KeyConditionExpression: 'namespace = :n',
    ExpressionAttributeValues: { ':n': { S: 'p' } },
  }));
  assert.equal(query.Items.length, 3);
  const tables = await ddb.send(new ListTablesCommand({}));
  assert.equal(tables.TableNames.length, 1);
  assert.equal(tables.LastEvaluatedTableName, tables.TableNames[0]);

  assert.equal((await stack.admin('PUT', 'dynamodb-pages', { Scan: 0 })).status, 400);
  assert.equal((await stack.admin('PUT', 'dynamodb-pages', { GetItem: 1 })).status, 400);
  await stack.admin('POST', 'reset');
  assert.deepEqual((await stack.admin('GET', 'dynamodb-pages')).body, {});
  assert.equal((await ddb.send(new ScanCommand({ TableName: 'brimhaven-paged' }))).Items.length, 5);
});
