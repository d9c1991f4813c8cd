// DynamoDB Streams of the main tables: records of every change in order, shard rollover, trim,
// iterators of every type, faults; and the built-in broadcasts switched off at start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DynamoDBClient, PutItemCommand, UpdateItemCommand, DeleteItemCommand } from '@aws-sdk/client-dynamodb';
import { startStack, signedFetch } from './helpers.js';

let stack;
let ddb;
before(async () => {
  stack = await startStack(['--no-broadcasts']);
  ddb = new DynamoDBClient(stack.config());
});
after(() => stack.stop());

async function streams(operation, params) {
  const answer = await signedFetch(stack.endpoint, {
    service: 'dynamodb',
    headers: { 'content-type': 'application/x-amz-json-1.0', 'x-amz-target': `DynamoDBStreams_20120810.${operation}` },
    body: JSON.stringify(params),
  });
  return { status: answer.status, body: JSON.parse(answer.text) };
}

async function ok(operation, params) {
  const { status, body } = await streams(operation, params);
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

async function streamArn(table) {
  const { Streams } = await ok('ListStreams', { TableName: table });
  assert.equal(Streams.length, 1);
  return Streams[0].StreamArn;
}

// Every record of every shard, parents first, read from TRIM_HORIZON.
async function readAll(arn) {
  const { StreamDescription } = await ok('DescribeStream', { StreamArn: arn });
  const records = [];
  for (const shard of StreamDescription.Shards) {
    let { ShardIterator: it } = await ok('GetShardIterator', { StreamArn: arn, ShardId: shard.ShardId, ShardIteratorType: 'TRIM_HORIZON' });
    while (it) {
      const page = await ok('GetRecords', { ShardIterator: it, Limit: 2 });
      records.push(...page.Records);
      if (page.Records.length === 0) break;
      it = page.NextShardIterator;
    }
  }
  return { shards: StreamDescription.Shards, records };
}

const item = (name, updatedAt, extra = {}) => ({ name: { S: name }, namespace: { S: 's' }, updated_at: { N: updatedAt }, ...extra });

test('every change of a main table is a stream record in order, across a shard rollover', async () => {
  assert.equal((await stack.admin('PUT', 'streams', { recordsPerShard: 3 })).status, 200);
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local', Item: item('s/a', '100', { encrypted_data_keys: { S: 'x' } }) }));
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local', Item: item('s/a', '100', { encrypted_data_keys: { S: 'x' } }) })); // no change: no record
  await ddb.send(new UpdateItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: 's/a' } }, UpdateExpression: 'REMOVE encrypted_data_keys' }));
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local', Item: item('s/a', '200') }));
  await ddb.send(new DeleteItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: 's/a' } } }));
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local_audit', Item: item('s/a', '200') })); // no stream

  const arn = await streamArn('brimhaven-local');
  const { shards, records } = await readAll(arn);
  assert.deepEqual(
    records.map((r) => [r.eventName, r.dynamodb.Keys.name.S, r.dynamodb.OldImage?.updated_at?.N, r.dynamodb.NewImage?.updated_at?.N]),
    [
      ['INSERT', 's/a', undefined, '100'],
      ['MODIFY', 's/a', '100', '100'],
      ['MODIFY', 's/a', '100', '200'],
      ['REMOVE', 's/a', '200', undefined],
    ],
  );
  const seqs = records.map((r) => BigInt(r.dynamodb.SequenceNumber));
  assert.deepEqual([...seqs].sort((a, b) => (a < b ? -1 : 1)), seqs);
  assert.equal(shards.length, 2);
  assert.equal(shards[1].ParentShardId, shards[0].ShardId);
  assert.ok(shards[0].SequenceNumberRange.EndingSequenceNumber);
  assert.equal(shards[1].SequenceNumberRange.EndingSequenceNumber, undefined);

  // AFTER_SEQUENCE_NUMBER resumes after a record; LATEST sees only what comes next.
  const second = records[1].dynamodb.SequenceNumber;
  const { ShardIterator: afterIt } = await ok('GetShardIterator', { StreamArn: arn, ShardId: shards[0].ShardId, ShardIteratorType: 'AFTER_SEQUENCE_NUMBER', SequenceNumber: second });
  const rest = await ok('GetRecords', { ShardIterator: afterIt });
  assert.deepEqual(rest.Records.map((r) => r.dynamodb.SequenceNumber), [records[2].dynamodb.SequenceNumber]);
  assert.equal(rest.NextShardIterator, undefined, 'a closed shard read to its end has no next iterator');
  const { ShardIterator: latest } = await ok('GetShardIterator', { StreamArn: arn, ShardId: shards[1].ShardId, ShardIteratorType: 'LATEST' });
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local', Item: item('s/b', '300') }));
  const fresh = await ok('GetRecords', { ShardIterator: latest });
  assert.deepEqual(fresh.Records.map((r) => r.dynamodb.Keys.name.S), ['s/b']);
  assert.ok(fresh.NextShardIterator);

  const broadcasts = await stack.admin('GET', 'broadcasts');
  assert.equal(broadcasts.body.enabled, false);
  assert.deepEqual(broadcasts.body.published, []);
});

test('trimmed records are refused with TrimmedDataAccessException; faults apply to stream operations', async () => {
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-production', Item: item('s/t', '1') }));
  const arn = await streamArn('brimhaven-production');
  const { records } = await readAll(arn);
  const last = records.at(-1).dynamodb.SequenceNumber;
  const { StreamDescription } = await ok('DescribeStream', { StreamArn: arn });
  const open = StreamDescription.Shards.at(-1).ShardId;
  assert.equal((await stack.admin('POST', 'streams', { trim: 'brimhaven-production' })).status, 200);
  const refused = await streams('GetShardIterator', { StreamArn: arn, ShardId: open, ShardIteratorType: 'AT_SEQUENCE_NUMBER', SequenceNumber: last });
  assert.equal(refused.status, 400);
  assert.match(refused.body.__type, /TrimmedDataAccessException$/);

  await stack.admin('POST', 'faults', { service: 'dynamodb', operation: 'GetRecords', kind: 'error', code: 'ExpiredIteratorException' });
  const { ShardIterator } = await ok('GetShardIterator', { StreamArn: arn, ShardId: open, ShardIteratorType: 'TRIM_HORIZON' });
  const faulted = await streams('GetRecords', { ShardIterator });
  assert.equal(faulted.status, 400);
  assert.match(faulted.body.__type, /ExpiredIteratorException$/);
  assert.deepEqual((await ok('GetRecords', { ShardIterator })).Records, []);

  const unknown = await streams('DescribeStream', { StreamArn: `${arn}x` });
  assert.match(unknown.body.__type, /ResourceNotFoundException$/);
});
