// The start options that make the stack look like AWS on the wire: --tls, --per-service-ports,
// --latency.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import https from 'node:https';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { STSClient, GetCallerIdentityCommand } from '@aws-sdk/client-sts';
import { DynamoDBClient, ListTablesCommand } from '@aws-sdk/client-dynamodb';
import { S3Client, GetObjectCommand } from '@aws-sdk/client-s3';
import { NodeHttpHandler } from '@smithy/node-http-handler';
import { SignatureV4 } from '@smithy/signature-v4';
import { Sha256 } from '@aws-crypto/sha256-js';
import { startStack, USER, ROOT } from './helpers.js';

// One request over a connection of its own; resolves with status, body and the time it took.
function request(url, { ca, method = 'GET', headers = {}, body = '' } = {}) {
  const target = new URL(url);
  const started = process.hrtime.bigint();
  return new Promise((resolve, reject) => {
    const send = target.protocol === 'https:' ? https.request : http.request;
    const req = send(target, { method, headers, ca, agent: false }, (res) => {
      let text = '';
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, text, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function signed(url, { service, ca, method = 'POST', path = '/', headers = {}, body = '' }) {
  const target = new URL(url);
  const signer = new SignatureV4({ service, region: 'us-west-2', credentials: USER, sha256: Sha256, uriEscapePath: service !== 's3' });
  const request_ = await signer.sign({ method, protocol: target.protocol, hostname: target.hostname, port: Number(target.port), path, headers: { host: target.host, ...headers }, body });
  return request(`${url}${path}`, { ca, method, headers: request_.headers, body });
}

const identity = { 'content-type': 'application/x-www-form-urlencoded' };
const identityBody = 'Action=GetCallerIdentity&Version=2011-06-15';

test('--tls serves HTTPS under a CA of its own, printed as AWS_CA_BUNDLE and removed at stop', async () => {
  const stack = await startStack(['--tls']);
  try {
    assert.match(stack.endpoint, /^https:\/\/127\.0\.0\.1:\d+$/);
    assert.equal(stack.lines.at(-2).replace(/=.*/, ''), 'export AWS_CA_BUNDLE');
    const caFile = stack.env.AWS_CA_BUNDLE;
    const ca = readFileSync(caFile);
    assert.equal(existsSync(path.join(path.dirname(caFile), 'ca.key')), false, 'the CA key is not left behind');

    const sts = new STSClient({ ...stack.config(), requestHandler: new NodeHttpHandler({ httpsAgent: new https.Agent({ ca }) }) });
    const who = await sts.send(new GetCallerIdentityCommand({}));
    assert.equal(who.Arn, 'arn:aws:iam::000000000000:user/local-user');

    // Without the CA the certificate is not trusted; plain HTTP is not served.
    await assert.rejects(request(`${stack.endpoint}/_local/info`), /self[- ]signed|unable to (get|verify)/i);
    await assert.rejects(request(`${stack.endpoint.replace('https:', 'http:')}/_local/info`));
    const { code } = await stack.stop();
    assert.equal(code, 0);
    assert.equal(existsSync(caFile), false);
  } finally {
    await stack.stop();
  }
});

test('--per-service-ports: one listener per service, refusing other services; the inventory on its own', async () => {
  const stack = await startStack(['--per-service-ports']);
  try {
    const variables = ['STS', 'S3', 'DYNAMODB', 'KMS', 'SQS', 'SNS', 'CLOUDWATCH'].map((s) => `AWS_ENDPOINT_URL_${s}`);
    assert.deepEqual(stack.lines.filter((l) => l.startsWith('export AWS_ENDPOINT_URL_')).map((l) => l.slice(7).replace(/=.*/, '')), variables);
    const ports = new Set([stack.endpoint, ...variables.map((v) => stack.env[v])].map((url) => {
      assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
      return new URL(url).port;
    }));
    assert.equal(ports.size, variables.length + 1);

    const who = await new STSClient({ ...stack.config(), endpoint: stack.env.AWS_ENDPOINT_URL_STS }).send(new GetCallerIdentityCommand({}));
    assert.equal(who.Arn, 'arn:aws:iam::000000000000:user/local-user');
    const tables = await new DynamoDBClient({ ...stack.config(), endpoint: stack.env.AWS_ENDPOINT_URL_DYNAMODB }).send(new ListTablesCommand({}));
    assert.ok(tables.TableNames.includes('brimhaven-local'));

    // An STS request on the KMS listener is refused as AWS refuses a wrong credential scope.
    const wrong = await signed(stack.env.AWS_ENDPOINT_URL_KMS, { service: 'sts', headers: identity, body: identityBody });
    assert.equal(wrong.status, 403);
    assert.match(wrong.text, /<Code>SignatureDoesNotMatch<\/Code>.*scoped to correct service: &apos;kms&apos;/);

    // The environment document names the inventory's own listener, which takes heartbeats and
    // nothing else.
    const s3 = new S3Client({ ...stack.config(), endpoint: stack.env.AWS_ENDPOINT_URL_S3, forcePathStyle: true });
    const object = await s3.send(new GetObjectCommand({ Bucket: 'qzt-brimhaven', Key: 'brimhaven-configs/local.json' }));
    const inventory = new URL(JSON.parse(await object.Body.transformToString()).inventory_status_url);
    assert.equal(inventory.pathname, '/inventory');
    assert.ok(!ports.has(inventory.port), 'the inventory listens apart from the services');
    const beat = await signed(inventory.origin, { service: 'execute-api', method: 'PUT', path: '/inventory/heartbeat', headers: { 'content-type': 'application/json' }, body: '{"secrets":[]}' });
    assert.equal(beat.status, 200);
    const stray = await signed(inventory.origin, { service: 'sts', headers: identity, body: identityBody });
    assert.equal(stray.status, 403);
    // The main endpoint still serves everything, the admin API included.
    const recorded = (await stack.admin('GET', 'requests')).body.map((r) => `${r.service}.${r.operation}`);
    assert.deepEqual(recorded, ['sts.GetCallerIdentity', 'dynamodb.ListTables', 's3.GetObject', 'inventory.Heartbeat']);
  } finally {
    await stack.stop();
  }
});

test('--latency holds each new connection and each request; with --tls the handshake waits too', async () => {
  const latency = 150;
  for (const tls of [false, true]) {
    const stack = await startStack(['--latency', String(latency), '--per-service-ports', ...(tls ? ['--tls'] : [])]);
    try {
      const ca = tls ? readFileSync(stack.env.AWS_CA_BUNDLE) : undefined;
      // A fresh connection: one wait to be accepted, one more for the request.
      const first = await signed(stack.env.AWS_ENDPOINT_URL_STS, { service: 'sts', ca, headers: identity, body: identityBody });
      assert.equal(first.status, 200);
      assert.ok(first.ms >= 2 * latency - 5, `${first.ms} ms for a new connection and a request`);

      // Kept-alive connection: only the request waits.
      const agent = new (tls ? https : http).Agent({ keepAlive: true, ca });
      const timed = (url) =>
        new Promise((resolve, reject) => {
          const started = process.hrtime.bigint();
          (tls ? https : http).get(url, { agent }, (res) => {
            res.resume();
            res.on('end', () => resolve(Number(process.hrtime.bigint() - started) / 1e6));
          }).on('error', reject);
        });
      const inventory = `${stack.endpoint}/inventory/heartbeat`;
      assert.ok((await timed(inventory)) >= 2 * latency - 5);
      assert.ok((await timed(inventory)) >= latency - 5);
      agent.destroy();
    } finally {
      await stack.stop();
    }
  }
});

test('bad network options end it with status 2', () => {
  const run = (args) => spawnSync(path.join(ROOT, 'start'), args, { encoding: 'utf8', timeout: 10000 });
  for (const args of [['--latency', 'x'], ['--latency', '-5'], ['--latency'], ['--tls=yes']]) {
    const result = run(args);
    assert.equal(result.status, 2, args.join(' '));
    assert.match(result.stderr, /--latency|--tls/);
  }
});
