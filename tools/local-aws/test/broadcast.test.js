// The broadcaster: changes of a main table's updated_at are published on the environment's topic.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { SQSClient, CreateQueueCommand, GetQueueAttributesCommand, ReceiveMessageCommand, DeleteMessageCommand } from '@aws-sdk/client-sqs';
import { SNSClient, SubscribeCommand } from '@aws-sdk/client-sns';
import { DynamoDBClient, PutItemCommand, UpdateItemCommand, BatchWriteItemCommand } from '@aws-sdk/client-dynamodb';
import { startStack } from './helpers.js';

const TOPICS = {
  local: 'arn:aws:sns:us-west-2:000000000000:brimhaven-local',
  production: 'arn:aws:sns:us-west-2:000000000000:brimhaven-production',
};

let stack;
let sqs;
let ddb;
const queues = {};
before(async () => {
  stack = await startStack();
  sqs = new SQSClient(stack.config());
  ddb = new DynamoDBClient(stack.config());
  const sns = new SNSClient(stack.config());
  for (const [env, topic] of Object.entries(TOPICS)) {
    const { QueueUrl } = await sqs.send(new CreateQueueCommand({ QueueName: `broadcast-${env}` }));
    const { Attributes } = await sqs.send(new GetQueueAttributesCommand({ QueueUrl, AttributeNames: ['QueueArn'] }));
    await sns.send(new SubscribeCommand({ TopicArn: topic, Protocol: 'sqs', Endpoint: Attributes.QueueArn }));
    queues[env] = QueueUrl;
  }
});
after(() => stack.stop());

// Every message waiting in the queue, deleted as read: the inner message texts.
async function drain(env) {
  const texts = [];
  for (;;) {
    const { Messages = [] } = await sqs.send(new ReceiveMessageCommand({ QueueUrl: queues[env], MaxNumberOfMessages: 10, WaitTimeSeconds: 0 }));
    if (Messages.length === 0) return texts;
    for (const m of Messages) {
      texts.push(JSON.parse(m.Body));
      await sqs.send(new DeleteMessageCommand({ QueueUrl: queues[env], ReceiptHandle: m.ReceiptHandle }));
    }
  }
}
const update = (name, updatedAt) => JSON.stringify({ Name: { S: name }, UpdatedAt: { S: updatedAt } });
const put = (table, name, updatedAt, extra = {}) =>
  ddb.send(new PutItemCommand({ TableName: table, Item: { name: { S: name }, namespace: { S: 'b' }, updated_at: { N: updatedAt }, ...extra } }));

test('writes that change updated_at are broadcast on their environment\'s topic, others are not', async () => {
  await put('brimhaven-local', 'b/one', '100');
  await put('brimhaven-local', 'b/one', '100'); // same updated_at: no change
  await put('brimhaven-local', 'b/two', '7', { do_not_broadcast: { BOOL: true } });
  await put('brimhaven-local_audit', 'b/one', '101'); // not a main table
  await ddb.send(new PutItemCommand({ TableName: 'brimhaven-local', Item: { name: { S: 'b/none' } } })); // no updated_at
  await ddb.send(new UpdateItemCommand({
    TableName: 'brimhaven-local',
    Key: { name: { S: 'b/one' } },
    UpdateExpression: 'SET updated_at = :u',
    ExpressionAttributeValues: { ':u': { N: '102' } },
  }));
  await ddb.send(new BatchWriteItemCommand({ RequestItems: { 'brimhaven-production': [{ PutRequest: { Item: { name: { S: 'b/p' }, updated_at: { N: '5' } } } }] } }));

  const local = await drain('local');
  assert.deepEqual(local.map((m) => m.Message), [update('b/one', '100'), update('b/one', '102')]);
  assert.equal(local[0].Type, 'Notification');
  assert.equal(local[0].TopicArn, TOPICS.local);
  assert.deepEqual((await drain('production')).map((m) => m.Message), [update('b/p', '5')]);
});

test('the admin API switches broadcasts off and publishes any text', async () => {
  assert.equal((await stack.admin('PUT', 'broadcasts', { enabled: false })).status, 200);
  await put('brimhaven-local', 'b/quiet', '1');
  assert.deepEqual(await drain('local'), []);
  assert.equal((await stack.admin('PUT', 'broadcasts', { enabled: true })).status, 200);
  await put('brimhaven-local', 'b/quiet', '2');
  assert.deepEqual((await drain('local')).map((m) => m.Message), [update('b/quiet', '2')]);
  const { body } = await stack.admin('GET', 'broadcasts');
  assert.equal(body.enabled, true);
  assert.equal(body.published.at(-1).message, update('b/quiet', '2'));

  const sent = await stack.admin('POST', 'publish', { topicArn: TOPICS.local, message: 'not json', subject: 'hello' });
  assert.equal(sent.status, 200);
  const [raw] = await drain('local');
  assert.equal(raw.Message, 'not json');
  assert.equal(raw.Subject, 'hello');

  for (const [input, error] of [
    [{ enabled: 'yes' }, /"enabled"/],
  ]) {
    const answer = await stack.admin('PUT', 'broadcasts', input);
    assert.equal(answer.status, 400);
    assert.match(answer.body.error, error);
  }
  for (const [input, error] of [
    [{ message: 'x' }, /"topicArn"/],
    [{ topicArn: TOPICS.local }, /"message"/],
    [{ topicArn: 'arn:aws:sns:us-west-2:000000000000:nope', message: 'x' }, /HTTP 404/],
  ]) {
    const answer = await stack.admin('POST', 'publish', input);
    assert.equal(answer.status, 400);
    assert.match(answer.body.error, error);
  }
  assert.equal((await stack.admin('GET', 'publish')).status, 405);
});
