import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CloudWatchClient, PutMetricDataCommand } from '@aws-sdk/client-cloudwatch';
import { STSClient, AssumeRoleCommand } from '@aws-sdk/client-sts';
import { startStack, rejectsWith, signedFetch } from './helpers.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(() => stack.stop());

test('PutMetricData from the SDK records every datum', async () => {
  await stack.admin('DELETE', 'metrics');
  const cw = new CloudWatchClient(stack.config());
  const when = new Date('2024-05-01T12:00:00Z');
  await cw.send(
    new PutMetricDataCommand({
      Namespace: 'Brimhaven',
      MetricData: [
        { MetricName: 'secret.get.success', Timestamp: when, Unit: 'Count', StorageResolution: 60, StatisticValues: { SampleCount: 2, Sum: 2, Minimum: 1, Maximum: 1 } },
        { MetricName: 'secret.Seal.latency', Dimensions: [{ Name: 'SecretName', Value: 'a/b/c' }], Value: 0.25, Unit: 'Count' },
      ],
    }),
  );
  const { body } = await stack.admin('GET', 'metrics');
  assert.equal(body.length, 2);
  assert.deepEqual(body[0], {
    namespace: 'Brimhaven',
    metricName: 'secret.get.success',
    dimensions: [],
    timestamp: '2024-05-01T12:00:00.000Z',
    unit: 'Count',
    storageResolution: 60,
    statisticValues: { SampleCount: 2, Sum: 2, Minimum: 1, Maximum: 1 },
    value: null,
    values: null,
    counts: null,
  });
  assert.deepEqual(body[1].dimensions, [{ Name: 'SecretName', Value: 'a/b/c' }]);
  assert.equal(body[1].value, 0.25);

  await rejectsWith(
    cw.send(new PutMetricDataCommand({ Namespace: 'Brimhaven', MetricData: [{ MetricName: 'x', Value: 1, StatisticValues: { SampleCount: 1, Sum: 1, Minimum: 1, Maximum: 1 } }] })),
    'InvalidParameterCombination',
  );
  assert.equal((await stack.admin('GET', 'metrics')).body.length, 2);
});

test('PutMetricData in the query protocol', async () => {
  await stack.admin('DELETE', 'metrics');
  const form = new URLSearchParams({
    Action: 'PutMetricData',
    Version: '2010-08-01',
    Namespace: 'Brimhaven',
    'MetricData.member.1.MetricName': 'secret.put.success',
    'MetricData.member.1.Dimensions.member.1.Name': 'SecretName',
    'MetricData.member.1.Dimensions.member.1.Value': 'x/y',
    'MetricData.member.1.Timestamp': '2024-05-01T12:00:00Z',
    'MetricData.member.1.StatisticValues.SampleCount': '3',
    'MetricData.member.1.StatisticValues.Sum': '6',
    'MetricData.member.1.StatisticValues.Minimum': '1',
    'MetricData.member.1.StatisticValues.Maximum': '3',
    'MetricData.member.1.Unit': 'Count',
    'MetricData.member.1.StorageResolution': '60',
  }).toString();
  const headers = { 'content-type': 'application/x-www-form-urlencoded; charset=utf-8' };
  const ok = await signedFetch(stack.endpoint, { service: 'monitoring', headers, body: form });
  assert.equal(ok.status, 200, ok.text);
  assert.match(ok.text, /<PutMetricDataResponse xmlns="http:\/\/monitoring.amazonaws.com\/doc\/2010-08-01\/">/);
  const { body } = await stack.admin('GET', 'metrics');
  assert.deepEqual(body[0].statisticValues, { SampleCount: 3, Sum: 6, Minimum: 1, Maximum: 3 });
  assert.deepEqual(body[0].dimensions, [{ Name: 'SecretName', Value: 'x/y' }]);

  const missing = await signedFetch(stack.endpoint, {
    service: 'monitoring',
    headers,
    body: form.replace(/&MetricData.member.1.StatisticValues.Sum=6/, ''),
  });
  assert.equal(missing.status, 400);
  assert.match(missing.text, /<Code>MissingParameter<\/Code>/);
});

test('heartbeats: signed for execute-api, recorded, answered as configured', async () => {
  await stack.admin('DELETE', 'heartbeats');
  const body = '{"secrets":[{"name":"a\\u0026b","updated_at":1,"fetched_at":2}],"host":"h","fqdn":"f","service":"s","instance_id":"","manager_version":"v"}\n';
  const put = (extra = {}) =>
    signedFetch(stack.endpoint, { service: 'execute-api', method: 'PUT', path: '/inventory/heartbeat', headers: { 'content-type': 'application/json' }, body, ...extra });

  const ok = await put();
  assert.equal(ok.status, 200);
  const { body: beats } = await stack.admin('GET', 'heartbeats');
  assert.equal(beats.length, 1);
  assert.equal(beats[0].body, body);
  assert.equal(beats[0].headers['content-type'], 'application/json');
  assert.match(beats[0].headers.authorization, /\/us-west-2\/execute-api\/aws4_request/);

  await stack.admin('PUT', 'inventory', { status: 403, body: 'denied', delayMs: 200 });
  const start = Date.now();
  const refused = await put();
  assert.equal(refused.status, 403);
  assert.equal(refused.text, 'denied');
  assert.ok(Date.now() - start >= 180);
  await stack.admin('PUT', 'inventory', { status: 200, body: '{}' });

  // Session credentials of an assumed inventory role are accepted.
  const sts = new STSClient(stack.config());
  const role = await sts.send(new AssumeRoleCommand({ RoleArn: 'arn:aws:iam::000000000000:role/inventory-gateway-execute-api-invoke-local', RoleSessionName: 'hb' }));
  const credentials = { accessKeyId: role.Credentials.AccessKeyId, secretAccessKey: role.Credentials.SecretAccessKey, sessionToken: role.Credentials.SessionToken };
  assert.equal((await put({ credentials })).status, 200);

  const wrongService = await put({ service: 'sts' });
  assert.equal(wrongService.status, 403);
  assert.match(wrongService.text, /execute-api/);
  const wrongRegion = await put({ region: 'us-east-1' });
  assert.equal(wrongRegion.status, 403);
  const unsigned = await fetch(`${stack.endpoint}/inventory/heartbeat`, { method: 'PUT', body });
  assert.equal(unsigned.status, 403);
  assert.equal(unsigned.headers.get('x-amzn-errortype'), 'MissingAuthenticationTokenException');
  const badSecret = await put({ credentials: { accessKeyId: 'AKIDLOCALUSER', secretAccessKey: 'wrong' } });
  assert.equal(badSecret.status, 403);
  assert.equal(badSecret.headers.get('x-amzn-errortype'), 'InvalidSignatureException');
  assert.equal((await stack.admin('GET', 'heartbeats')).body.length, 3);

  const { body: requests } = await stack.admin('GET', 'requests?service=inventory');
  assert.equal(requests[0].operation, 'Heartbeat');
  assert.equal(requests[0].params.host, 'h');
  assert.equal(requests[0].accessKeyId, 'AKIDLOCALUSER');
});
