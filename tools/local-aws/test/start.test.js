// The start script's interface: what it prints, where it listens, how it stops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { startStack, ROOT, FIXTURE_DEPLOYMENT } from './helpers.js';

test('prints the six exports, then ready; listens on loopback; stops on SIGTERM', async () => {
  const stack = await startStack();
  assert.deepEqual(
    stack.lines.map((l) => l.replace(/=.*/, '')),
    [
      'export AWS_ENDPOINT_URL',
      'export AWS_ACCESS_KEY_ID',
      'export AWS_SECRET_ACCESS_KEY',
      'export AWS_REGION',
      'export BRIMHAVEN_ENVIRONMENT',
      'export AWS_EC2_METADATA_DISABLED',
      'ready',
    ],
  );
  assert.match(stack.env.AWS_ENDPOINT_URL, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(stack.env.AWS_ACCESS_KEY_ID, 'AKIDLOCALUSER');
  assert.equal(stack.env.AWS_SECRET_ACCESS_KEY, 'local-user-secret');
  assert.equal(stack.env.AWS_REGION, 'us-west-2');
  assert.equal(stack.env.BRIMHAVEN_ENVIRONMENT, 'local');
  assert.equal(stack.env.AWS_EC2_METADATA_DISABLED, 'true');

  const listening = spawnSync('ss', ['-Hltnp'], { encoding: 'utf8' });
  if (listening.status === 0) {
    const mine = listening.stdout.split('\n').filter((line) => line.includes(`pid=${stack.child.pid},`));
    assert.ok(mine.length >= 1, listening.stdout);
    for (const line of mine) assert.match(line, /\s127\.0\.0\.1:\d+\s/, line);
  }

  const start = Date.now();
  const { code } = await stack.stop();
  assert.equal(code, 0);
  assert.ok(Date.now() - start < 3000);
});

test('a held connection does not keep it from stopping', async () => {
  const stack = await startStack();
  const url = new URL(stack.endpoint);
  const { default: net } = await import('node:net');
  const socket = net.connect(Number(url.port), url.hostname);
  socket.on('error', () => {}); // the stack resets it on the way out
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write('PUT /qzt-brimhaven/x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npartial');
  const start = Date.now();
  const { code } = await stack.stop();
  assert.equal(code, 0);
  assert.ok(Date.now() - start < 3000);
  socket.destroy();
});

test('it stops when the process that started it is gone', async () => {
  const { readFileSync } = await import('node:fs');
  // A shell starts the stack in the background, waits for it to be ready, and exits.
  const script = `"${path.join(ROOT, 'start')}" --port 0 --deployment "${FIXTURE_DEPLOYMENT}" > "$OUT" 2>/dev/null & echo $!; ` +
    'for i in $(seq 1 300); do grep -q ready "$OUT" && exit 0; sleep 0.1; done; exit 1';
  const out = `${process.env.TMPDIR || '/tmp'}/local-aws-orphan-${process.pid}.out`;
  const shell = spawnSync('sh', ['-c', script], { encoding: 'utf8', env: { ...process.env, OUT: out } });
  assert.equal(shell.status, 0);
  const pid = Number(shell.stdout.trim());
  const running = () => {
    try {
      return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 100 && running(); i++) await new Promise((resolve) => setTimeout(resolve, 100));
  const stillRunning = running();
  (await import('node:fs')).rmSync(out, { force: true });
  if (stillRunning) process.kill(pid, 'SIGTERM');
  assert.equal(stillRunning, false);
});

test('bad arguments and missing settings end it with a message', () => {
  const run = (args) => spawnSync(path.join(ROOT, 'start'), args, { encoding: 'utf8', timeout: 10000 });
  const badPort = run(['--port', 'x']);
  assert.equal(badPort.status, 2);
  assert.match(badPort.stderr, /--port/);
  const badExpiry = run(['--sts-expiry', '-1']);
  assert.equal(badExpiry.status, 2);
  const missing = run(['--deployment', '/nonexistent/deployment.json']);
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /cannot read deployment settings/);
});
