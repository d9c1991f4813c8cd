// Signature checking, in the error form of each protocol.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DynamoDBClient, ListTablesCommand } from '@aws-sdk/client-dynamodb';
import { KMSClient, ListAliasesCommand } from '@aws-sdk/client-kms';
import { STSClient, GetCallerIdentityCommand } from '@aws-sdk/client-sts';
import { S3Client, GetObjectCommand } from '@aws-sdk/client-s3';
import { SQSClient, ListQueuesCommand } from '@aws-sdk/client-sqs';
import { SNSClient, ListTopicsCommand } from '@aws-sdk/client-sns';
import { CloudWatchClient, PutMetricDataCommand } from '@aws-sdk/client-cloudwatch';
import { SignatureV4 } from '@smithy/signature-v4';
import { Sha256 } from '@aws-crypto/sha256-js';
import { startStack, rejectsWith, signedFetch, USER } from './helpers.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(() => stack.stop());

const BAD_SECRET = { accessKeyId: USER.accessKeyId, secretAccessKey: 'not-the-secret' };
const UNKNOWN_KEY = { accessKeyId: 'AKIDNOBODY', secretAccessKey: 'x' };

const calls = {
  dynamodb: (c) => new DynamoDBClient(c).send(new ListTablesCommand({})),
  kms: (c) => new KMSClient(c).send(new ListAliasesCommand({})),
  sts: (c) => new STSClient(c).send(new GetCallerIdentityCommand({})),
  s3: (c) => new S3Client({ ...c, forcePathStyle: true }).send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'brimhaven-configs/local.json' })),
  sqs: (c) => new SQSClient(c).send(new ListQueuesCommand({})),
  sns: (c) => new SNSClient(c).send(new ListTopicsCommand({})),
  monitoring: (c) => new CloudWatchClient(c).send(new PutMetricDataCommand({ Namespace: 'N', MetricData: [{ MetricName: 'm', Value: 1 }] })),
};

test('every service serves the known credentials', async () => {
  for (const [service, call] of Object.entries(calls)) {
    await call(stack.config()).catch((err) => assert.fail(`${service}: ${err.name}: ${err.message}`));
  }
});

test('a wrong secret and an unknown key get the error of each protocol', async () => {
  const expected = {
    dynamodb: ['InvalidSignatureException', 'UnrecognizedClientException'],
    kms: ['InvalidSignatureException', 'UnrecognizedClientException'],
    sts: ['SignatureDoesNotMatch', 'InvalidClientTokenId'],
    s3: ['SignatureDoesNotMatch', 'InvalidAccessKeyId'],
    sqs: ['SignatureDoesNotMatch', 'InvalidClientTokenId'],
    sns: ['SignatureDoesNotMatch', 'InvalidClientTokenId'],
    monitoring: ['SignatureDoesNotMatch', 'InvalidClientTokenId'],
  };
  for (const [service, call] of Object.entries(calls)) {
    const [badSignature, unknownKey] = expected[service];
    const err = await rejectsWith(call(stack.config(BAD_SECRET)), badSignature).catch((e) => assert.fail(`${service}: ${e.message}`));
    assert.ok([400, 403].includes(err.$metadata.httpStatusCode), service);
    await rejectsWith(call(stack.config(UNKNOWN_KEY)), unknownKey).catch((e) => assert.fail(`${service}: ${e.message}`));
  }
  const { body } = await stack.admin('GET', 'requests?service=dynamodb');
  assert.equal(body.at(-1).rejected, 'UnrecognizedClientException');
  assert.equal(body.at(-2).rejected, 'InvalidSignatureException');
});

test('the JSON error of a bad signature shows the canonical request', async () => {
  const err = await rejectsWith(calls.dynamodb(stack.config(BAD_SECRET)), 'InvalidSignatureException');
  assert.match(err.message, /The Canonical String for this request should have been\n'POST\n\/\n/);
});

test('a body changed after signing is refused', async () => {
  const url = new URL(stack.endpoint);
  const signer = new SignatureV4({ service: 'dynamodb', region: 'us-west-2', credentials: USER, sha256: Sha256 });
  const headers = { host: url.host, 'content-type': 'application/x-amz-json-1.0', 'x-amz-target': 'DynamoDB_20120810.ListTables' };
  const signed = await signer.sign({ method: 'POST', protocol: 'http:', hostname: url.hostname, port: +url.port, path: '/', headers, body: '{}' });
  const response = await fetch(stack.endpoint, { method: 'POST', headers: signed.headers, body: '{"Limit":1}' });
  assert.equal(response.status, 400);
  assert.match(await response.text(), /InvalidSignatureException/);
});

test('unsigned requests and stale signatures', async () => {
  const unsignedJson = await fetch(stack.endpoint, {
    method: 'POST',
    headers: { 'content-type': 'application/x-amz-json-1.0', 'x-amz-target': 'DynamoDB_20120810.ListTables' },
    body: '{}',
  });
  assert.equal(unsignedJson.status, 400);
  assert.equal(JSON.parse(await unsignedJson.text()).__type, 'com.amazon.coral.service#MissingAuthenticationTokenException');
  const unsignedS3 = await fetch(`${stack.endpoint}/qzt-brimhaven/brimhaven-configs/local.json`);
  assert.equal(unsignedS3.status, 403);
  assert.match(await unsignedS3.text(), /<Code>AccessDenied<\/Code>/);

  const old = new Date(Date.now() - 20 * 60 * 1000);
  const stale = await signedFetch(stack.endpoint, {
    service: 'dynamodb',
    headers: { 'content-type': 'application/x-amz-json-1.0', 'x-amz-target': 'DynamoDB_20120810.ListTables' },
    body: '{}',
    signingDate: old,
  });
  assert.equal(stale.status, 400);
  assert.match(stale.text, /Signature expired/);
  const staleS3 = await signedFetch(stack.endpoint, { service: 's3', method: 'GET', path: '/qzt-brimhaven/brimhaven-configs/local.json', signingDate: old });
  assert.equal(staleS3.status, 403);
  assert.match(staleS3.text, /RequestTimeTooSkewed/);
  // The SDK corrects its clock from the Date of that answer, so its next call succeeds.
  const skewed = new S3Client({ ...stack.config(), forcePathStyle: true, systemClockOffset: -20 * 60 * 1000 });
  const get = () => skewed.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'brimhaven-configs/local.json' }));
  await rejectsWith(get(), 'RequestTimeTooSkewed');
  await get();
});

test('session credentials can be expired early, one key, one role or all', async () => {
  const { AssumeRoleCommand } = await import('@aws-sdk/client-sts');
  const assume = async (role) => {
    const out = await new STSClient(stack.config()).send(
      new AssumeRoleCommand({ RoleArn: `arn:aws:iam::000000000000:role/${role}`, RoleSessionName: 'early' }),
    );
    return { accessKeyId: out.Credentials.AccessKeyId, secretAccessKey: out.Credentials.SecretAccessKey, sessionToken: out.Credentials.SessionToken };
  };
  const [a, b, c] = [await assume('a'), await assume('b'), await assume('c')];
  const one = await stack.admin('POST', 'expire-credentials', { accessKeyId: a.accessKeyId });
  assert.deepEqual(one.body, { expired: [a.accessKeyId] });
  await rejectsWith(calls.dynamodb(stack.config(a)), 'ExpiredTokenException');
  await rejectsWith(calls.sts(stack.config(a)), 'ExpiredToken');
  await calls.dynamodb(stack.config(b)); // the others still work
  const byRole = await stack.admin('POST', 'expire-credentials', { roleArn: 'arn:aws:iam::000000000000:role/b' });
  assert.deepEqual(byRole.body, { expired: [b.accessKeyId] });
  await calls.dynamodb(stack.config(c));
  const all = await fetch(`${stack.endpoint}/_local/expire-credentials`, { method: 'POST' });
  assert.deepEqual(await all.json(), { expired: [c.accessKeyId] });
  await rejectsWith(calls.kms(stack.config(c)), 'ExpiredTokenException');
  await calls.dynamodb(stack.config()); // long-term keys do not expire
  assert.equal((await stack.admin('POST', 'expire-credentials', { accessKeyId: 7 })).status, 400);
  assert.equal((await stack.admin('POST', 'expire-credentials', { user: 'x' })).status, 400);
});
