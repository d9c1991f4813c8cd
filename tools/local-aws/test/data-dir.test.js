// start --data DIR: tables, key material and queue settings outlive a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DynamoDBClient, PutItemCommand, GetItemCommand, DescribeTableCommand } from '@aws-sdk/client-dynamodb';
import { KMSClient, GenerateDataKeyCommand, DecryptCommand } from '@aws-sdk/client-kms';
import { SQSClient, CreateQueueCommand, GetQueueAttributesCommand, ListQueuesCommand } from '@aws-sdk/client-sqs';
import { SNSClient, SubscribeCommand, ListSubscriptionsByTopicCommand } from '@aws-sdk/client-sns';
import { startStack } from './helpers.js';

test('tables, keys and queue settings are there again after a restart', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'local-aws-data-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const data = path.join(dir, 'state');

  let stack = await startStack(['--data', data]);
  let sealed;
  let queueUrl;
  const topicArn = 'arn:aws:sns:us-west-2:000000000000:brimhaven-local';
  try {
    await new DynamoDBClient(stack.config()).send(
      new PutItemCommand({ TableName: 'brimhaven-local', Item: { name: { S: 'kept' }, namespace: { S: 'kept' }, value: { S: 'v1' } } }),
    );
    sealed = await new KMSClient(stack.config()).send(
      new GenerateDataKeyCommand({ KeyId: 'alias/brimhaven-local', KeySpec: 'AES_256', EncryptionContext: { name: 'kept' } }),
    );
    const sqs = new SQSClient(stack.config());
    ({ QueueUrl: queueUrl } = await sqs.send(new CreateQueueCommand({ QueueName: 'kept-queue', Attributes: { VisibilityTimeout: '42' } })));
    const queueArn = (await sqs.send(new GetQueueAttributesCommand({ QueueUrl: queueUrl, AttributeNames: ['QueueArn'] }))).Attributes.QueueArn;
    await new SNSClient(stack.config()).send(new SubscribeCommand({ TopicArn: topicArn, Protocol: 'sqs', Endpoint: queueArn }));
  } finally {
    await stack.stop();
  }
  assert.equal(statSync(data).mode & 0o777, 0o700);

  stack = await startStack(['--data', data]);
  try {
    const ddb = new DynamoDBClient(stack.config());
    const { Item } = await ddb.send(new GetItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: 'kept' } } }));
    assert.equal(Item?.value?.S, 'v1');
    const { Table } = await ddb.send(new DescribeTableCommand({ TableName: 'brimhaven-local' }));
    assert.equal(Table.StreamSpecification?.StreamViewType, 'NEW_AND_OLD_IMAGES');

    const opened = await new KMSClient(stack.config()).send(
      new DecryptCommand({ CiphertextBlob: sealed.CiphertextBlob, EncryptionContext: { name: 'kept' } }),
    );
    assert.deepEqual(Buffer.from(opened.Plaintext), Buffer.from(sealed.Plaintext));

    const sqs = new SQSClient(stack.config());
    const { QueueUrls } = await sqs.send(new ListQueuesCommand({ QueueNamePrefix: 'kept-' }));
    assert.deepEqual(QueueUrls, [queueUrl]);
    const { Attributes } = await sqs.send(new GetQueueAttributesCommand({ QueueUrl: queueUrl, AttributeNames: ['VisibilityTimeout'] }));
    assert.equal(Attributes.VisibilityTimeout, '42');
    const { Subscriptions } = await new SNSClient(stack.config()).send(new ListSubscriptionsByTopicCommand({ TopicArn: topicArn }));
    assert.equal(Subscriptions.length, 1);
  } finally {
    await stack.stop();
  }

  // Without --data, nothing of it is there.
  stack = await startStack();
  try {
    const { Item } = await new DynamoDBClient(stack.config()).send(
      new GetItemCommand({ TableName: 'brimhaven-local', Key: { name: { S: 'kept' } } }),
    );
    assert.equal(Item, undefined);
  } finally {
    await stack.stop();
  }
});

test('a second stack on the same folder is refused', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'local-aws-data-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const stack = await startStack(['--data', dir]);
  try {
    await assert.rejects(startStack(['--data', dir]), new RegExp(`start exited with 1: start: ${dir} is in use by the stack of process ${stack.child.pid}`));
  } finally {
    await stack.stop();
  }
});
