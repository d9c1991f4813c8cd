import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  DynamoDBClient,
  DescribeTableCommand,
  ListTablesCommand,
  PutItemCommand,
  GetItemCommand,
  QueryCommand,
  CreateTableCommand,
  BatchWriteItemCommand,
  UpdateItemCommand,
} from '@aws-sdk/client-dynamodb';
import { startStack, rejectsWith } from './helpers.js';

let stack;
let ddb;
before(async () => {
  stack = await startStack();
  ddb = new DynamoDBClient(stack.config());
});
after(() => stack.stop());

test('both environments have their three tables', async () => {
  const { TableNames } = await ddb.send(new ListTablesCommand({}));
  for (const env of ['local', 'production']) {
    for (const suffix of ['', '_audit', '_namespaces']) assert.ok(TableNames.includes(`brimhaven-${env}${suffix}`), `${env}${suffix}`);
  }
});

test('table definitions: keys, index, stream, capacity, ARNs', async () => {
  const { Table: main } = await ddb.send(new DescribeTableCommand({ TableName: 'brimhaven-local' }));
  assert.equal(main.TableStatus, 'ACTIVE');
  assert.equal(main.TableArn, 'arn:aws:dynamodb:us-west-2:000000000000:table/brimhaven-local');
  assert.deepEqual(main.KeySchema, [{ AttributeName: 'name', KeyType: 'HASH' }]);
  assert.deepEqual(main.StreamSpecification, { StreamEnabled: true, StreamViewType: 'NEW_AND_OLD_IMAGES' });
  assert.match(main.LatestStreamArn, /^arn:aws:dynamodb:us-west-2:000000000000:table\/brimhaven-local\/stream\//);
  assert.equal(main.ProvisionedThroughput.ReadCapacityUnits, 1);
  const [index] = main.GlobalSecondaryIndexes;
  assert.equal(index.IndexName, 'namespace_name');
  assert.deepEqual(index.KeySchema, [
    { AttributeName: 'namespace', KeyType: 'HASH' },
    { AttributeName: 'name', KeyType: 'RANGE' },
  ]);
  assert.equal(index.Projection.ProjectionType, 'ALL');

  const { Table: audit } = await ddb.send(new DescribeTableCommand({ TableName: 'brimhaven-production_audit' }));
  assert.deepEqual(audit.KeySchema, [
    { AttributeName: 'name', KeyType: 'HASH' },
    { AttributeName: 'updated_at', KeyType: 'RANGE' },
  ]);
  assert.deepEqual(audit.GlobalSecondaryIndexes[0].Projection, { ProjectionType: 'INCLUDE', NonKeyAttributes: ['updated_at'] });
  assert.equal(audit.StreamSpecification, undefined);
  const { Table: namespaces } = await ddb.send(new DescribeTableCommand({ TableName: 'brimhaven-local_namespaces' }));
  assert.deepEqual(namespaces.KeySchema, [{ AttributeName: 'namespace', KeyType: 'HASH' }]);
});

test('items round-trip and the namespace index answers queries', async () => {
  const item = { name: { S: 'team/db/password' }, namespace: { S: 'team' }, updated_at: { N: '1700000000' }, value: { S: 'AAAA' } };
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local', Item: item, ReturnConsumedCapacity: 'INDEXES' }));
  const got = await ddb.send(new GetItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: 'team/db/password' } }, ConsistentRead: true }));
  assert.deepEqual(got.Item, item);
  const listed = await ddb.send(
    new QueryCommand({
      TableName: 'brimhaven-local',
      IndexName: 'namespace_name',
      KeyConditionExpression: '#ns = :ns',
      ExpressionAttributeNames: { '#ns': 'namespace' },
      ExpressionAttributeValues: { ':ns': { S: 'team' } },
    }),
  );
  assert.equal(listed.Count, 1);
});

test("DynamoDB's own validation and errors reach the client", async () => {
  await rejectsWith(ddb.send(new GetItemCommand({ TableName: 'missing-table', Key: { name: { S: 'x' } } })), 'ResourceNotFoundException');
  await rejectsWith(ddb.send(new GetItemCommand({ TableName: 'brimhaven-local', Key: { wrong: { S: 'x' } } })), 'ValidationException');
  await rejectsWith(
    ddb.send(
      new CreateTableCommand({
        TableName: 'brimhaven-local',
        AttributeDefinitions: [{ AttributeName: 'name', AttributeType: 'S' }],
        KeySchema: [{ AttributeName: 'name', KeyType: 'HASH' }],
        ProvisionedThroughput: { ReadCapacityUnits: 1, WriteCapacityUnits: 1 },
      }),
    ),
    'ResourceInUseException',
  );
});

test('a NULL or empty secondary index key is refused as DynamoDB refuses it, and nothing is stored', async () => {
  const base = { updated_at: { N: '1700000000' }, value: { S: 'AAAA' } };
  const cases = [
    ['PutItem, NULL', (name) => new PutItemCommand({ TableName: 'brimhaven-local', Item: { ...base, name: { S: name }, namespace: { NULL: true } } }), /Type mismatch for Index Key namespace/],
    ['PutItem, empty', (name) => new PutItemCommand({ TableName: 'brimhaven-local', Item: { ...base, name: { S: name }, namespace: { S: '' } } }), /secondary index key.*IndexName: namespace_name, IndexKey: namespace/],
    ['audit PutItem, empty', (name) => new PutItemCommand({ TableName: 'brimhaven-local_audit', Item: { ...base, name: { S: name }, namespace: { S: '' } } }), /IndexName: namespace_name/],
    ['BatchWriteItem, empty', (name) => new BatchWriteItemCommand({ RequestItems: { 'brimhaven-local': [{ PutRequest: { Item: { ...base, name: { S: name }, namespace: { S: '' } } } }] } }), /IndexKey: namespace/],
    ['UpdateItem, NULL', (name) => new UpdateItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: name } }, UpdateExpression: 'SET #ns = :ns', ExpressionAttributeNames: { '#ns': 'namespace' }, ExpressionAttributeValues: { ':ns': { NULL: true } } }), /Type mismatch for Index Key namespace/],
    ['UpdateItem, empty', (name) => new UpdateItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: name } }, UpdateExpression: 'SET #ns = :ns, #v = :v', ExpressionAttributeNames: { '#ns': 'namespace', '#v': 'value' }, ExpressionAttributeValues: { ':ns': { S: '' }, ':v': { S: 'x' } } }), /secondary index key/],
    ['namespaces PutItem, NULL', () => new PutItemCommand({ TableName: 'brimhaven-local_namespaces', Item: { namespace: { NULL: true } } }), /Type mismatch for key namespace/],
  ];
  for (const [label, command, message] of cases) {
    const name = `/index-key/${label}`;
    const err = await rejectsWith(ddb.send(command(name)), 'ValidationException');
    assert.match(err.message, message, label);
    for (const table of ['brimhaven-local', 'brimhaven-local_audit']) {
      const got = await ddb.send(new QueryCommand({ TableName: table, KeyConditionExpression: '#n = :n', ExpressionAttributeNames: { '#n': 'name' }, ExpressionAttributeValues: { ':n': { S: name } }, ConsistentRead: true }));
      assert.equal(got.Count, 0, `${label}: ${table}`);
    }
  }
});

test('a new table is CREATING first, then ACTIVE, with its stream', async () => {
  const created = await ddb.send(
    new CreateTableCommand({
      TableName: 'fresh-table',
      AttributeDefinitions: [{ AttributeName: 'name', AttributeType: 'S' }],
      KeySchema: [{ AttributeName: 'name', KeyType: 'HASH' }],
      ProvisionedThroughput: { ReadCapacityUnits: 1, WriteCapacityUnits: 1 },
      StreamSpecification: { StreamEnabled: true, StreamViewType: 'KEYS_ONLY' },
    }),
  );
  assert.equal(created.TableDescription.TableStatus, 'CREATING');
  assert.equal(created.TableDescription.StreamSpecification.StreamViewType, 'KEYS_ONLY');
  let status;
  for (let i = 0; i < 50 && status !== 'ACTIVE'; i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    status = (await ddb.send(new DescribeTableCommand({ TableName: 'fresh-table' }))).Table.TableStatus;
  }
  assert.equal(status, 'ACTIVE');
});
