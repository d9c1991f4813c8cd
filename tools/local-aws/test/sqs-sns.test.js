import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  SQSClient,
  CreateQueueCommand,
  GetQueueAttributesCommand,
  SetQueueAttributesCommand,
  ReceiveMessageCommand,
  DeleteMessageCommand,
  DeleteQueueCommand,
  SendMessageCommand,
} from '@aws-sdk/client-sqs';
import { SNSClient, SubscribeCommand, PublishCommand, ListTopicsCommand } from '@aws-sdk/client-sns';
import { startStack, rejectsWith } from './helpers.js';

const TOPIC = 'arn:aws:sns:us-west-2:000000000000:brimhaven-local';

let stack;
let sqs;
let sns;
before(async () => {
  stack = await startStack();
  sqs = new SQSClient(stack.config());
  sns = new SNSClient(stack.config());
});
after(() => stack.stop());

test('both topics exist', async () => {
  const { Topics } = await sns.send(new ListTopicsCommand({}));
  const arns = Topics.map((t) => t.TopicArn);
  assert.ok(arns.includes(TOPIC));
  assert.ok(arns.includes('arn:aws:sns:us-west-2:000000000000:brimhaven-production'));
});

test('a queue subscribed to the topic receives the SNS envelope', async () => {
  const { QueueUrl } = await sqs.send(new CreateQueueCommand({ QueueName: 'brimhaven-listener-1' }));
  assert.equal(QueueUrl, `${stack.endpoint}/000000000000/brimhaven-listener-1`);
  const { Attributes } = await sqs.send(new GetQueueAttributesCommand({ QueueUrl, AttributeNames: ['All'] }));
  assert.equal(Attributes.QueueArn, 'arn:aws:sqs:us-west-2:000000000000:brimhaven-listener-1');
  const policy = {
    Version: '2012-10-17',
    Statement: [
      { Action: 'SQS:SendMessage', Resource: Attributes.QueueArn, Effect: 'Allow', Condition: { ArnEquals: { 'aws:SourceArn': TOPIC } }, Principal: { AWS: ['*'] } },
    ],
  };
  await sqs.send(new SetQueueAttributesCommand({ QueueUrl, Attributes: { Policy: JSON.stringify(policy) } }));
  await sns.send(new SubscribeCommand({ TopicArn: TOPIC, Protocol: 'sqs', Endpoint: Attributes.QueueArn }));

  const update = JSON.stringify({ Name: { S: 'team/db' }, UpdatedAt: { S: '1700000000' } });
  await sns.send(new PublishCommand({ TopicArn: TOPIC, Message: update }));
  const { Messages } = await sqs.send(new ReceiveMessageCommand({ QueueUrl, MaxNumberOfMessages: 10, VisibilityTimeout: 1, WaitTimeSeconds: 1 }));
  assert.equal(Messages.length, 1);
  const envelope = JSON.parse(Messages[0].Body);
  assert.equal(envelope.Type, 'Notification');
  assert.equal(envelope.TopicArn, TOPIC);
  assert.equal(envelope.Message, update);
  await sqs.send(new DeleteMessageCommand({ QueueUrl, ReceiptHandle: Messages[0].ReceiptHandle }));
  await sqs.send(new DeleteQueueCommand({ QueueUrl }));
});

test("production's topic, named in the production account, is the stack's brimhaven-production", async () => {
  const { QueueUrl } = await sqs.send(new CreateQueueCommand({ QueueName: 'production-listener' }));
  const { Attributes } = await sqs.send(new GetQueueAttributesCommand({ QueueUrl, AttributeNames: ['QueueArn'] }));
  const productionTopic = 'arn:aws:sns:us-west-2:123456789012:brimhaven-production';
  await sns.send(new SubscribeCommand({ TopicArn: productionTopic, Protocol: 'sqs', Endpoint: Attributes.QueueArn }));
  await sns.send(new PublishCommand({ TopicArn: productionTopic, Message: 'hello' }));
  const { Messages } = await sqs.send(new ReceiveMessageCommand({ QueueUrl, WaitTimeSeconds: 1 }));
  assert.equal(JSON.parse(Messages[0].Body).Message, 'hello');
  await rejectsWith(sns.send(new PublishCommand({ TopicArn: 'arn:aws:sns:us-west-2:999999999999:brimhaven-production', Message: 'x' })), 'NotFound');
});

test('ReceiveMessage long-polls: it waits, and returns early when a message arrives', async () => {
  const { QueueUrl } = await sqs.send(new CreateQueueCommand({ QueueName: 'long-poll' }));
  let start = Date.now();
  const empty = await sqs.send(new ReceiveMessageCommand({ QueueUrl, WaitTimeSeconds: 1 }));
  assert.equal(empty.Messages, undefined);
  assert.ok(Date.now() - start >= 900, `returned after ${Date.now() - start} ms`);

  start = Date.now();
  const waiting = sqs.send(new ReceiveMessageCommand({ QueueUrl, WaitTimeSeconds: 10 }));
  setTimeout(() => sqs.send(new SendMessageCommand({ QueueUrl, MessageBody: 'late' })), 300);
  const { Messages } = await waiting;
  assert.equal(Messages[0].Body, 'late');
  assert.ok(Date.now() - start < 5000);
});

test('SQS errors carry the query error code header, which the SDK reads', async () => {
  const QueueUrl = `${stack.endpoint}/000000000000/no-such-queue`;
  const err = await rejectsWith(sqs.send(new GetQueueAttributesCommand({ QueueUrl, AttributeNames: ['All'] })), 'QueueDoesNotExist');
  assert.equal(err.Code ?? err.name, 'AWS.SimpleQueueService.NonExistentQueue');
});
