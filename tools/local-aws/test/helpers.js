// Starts the stack through its start script and gives tests what they need to talk to it.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import readline from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..');
export const FIXTURE_DEPLOYMENT = path.join(here, 'fixtures', 'deployment.json');
export const TESTDATA = path.resolve(ROOT, '../../../shared/testdata');

export const USER = { accessKeyId: 'AKIDLOCALUSER', secretAccessKey: 'local-user-secret' };
export const OTHER = { accessKeyId: 'AKIDLOCALOTHER', secretAccessKey: 'local-other-secret' };
export const DENIED = { accessKeyId: 'AKIDLOCALDENIED', secretAccessKey: 'local-denied-secret' };

export async function startStack(extraArgs = []) {
  const child = spawn(path.join(ROOT, 'start'), ['--port', '0', '--deployment', FIXTURE_DEPLOYMENT, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const lines = [];
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.on('line', (line) => {
      lines.push(line);
      if (line === 'ready') resolve();
    });
    exited.then(({ code }) => reject(new Error(`start exited with ${code}: ${stderr}`)));
  });
  const env = Object.fromEntries(
    lines.filter((l) => l.startsWith('export ')).map((l) => l.slice('export '.length).split(/=(.*)/s).slice(0, 2)),
  );
  const endpoint = env.AWS_ENDPOINT_URL;
  return {
    child,
    lines,
    env,
    endpoint,
    exited,
    config(credentials = USER, extra = {}) {
      return { endpoint, region: 'us-west-2', credentials, maxAttempts: 1, ...extra };
    },
    async admin(method, adminPath, body) {
      const response = await fetch(`${endpoint}/_local/${adminPath}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      return { status: response.status, body: text ? JSON.parse(text) : null };
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// Asserts that a promise rejects with an AWS error of the given name, and returns the error.
export async function rejectsWith(promise, name) {
  try {
    await promise;
  } catch (err) {
    if (err.name !== name && err.Code !== name) {
      throw new Error(`expected ${name}, got ${err.name}: ${err.message}`);
    }
    return err;
  }
  throw new Error(`expected ${name}, but the call succeeded`);
}

// Sends a request signed with AWS's signer, for protocols and paths no SDK client covers.
export async function signedFetch(endpoint, { service, method = 'POST', path = '/', headers = {}, body = '', credentials = USER, region = 'us-west-2', signingDate }) {
  const { SignatureV4 } = await import('@smithy/signature-v4');
  const { Sha256 } = await import('@aws-crypto/sha256-js');
  const url = new URL(endpoint);
  const signer = new SignatureV4({ service, region, credentials, sha256: Sha256, uriEscapePath: service !== 's3' });
  const signed = await signer.sign(
    { method, protocol: 'http:', hostname: url.hostname, port: Number(url.port), path, headers: { host: url.host, ...headers }, body },
    signingDate ? { signingDate } : {},
  );
  const response = await fetch(`${endpoint}${path}`, { method, headers: signed.headers, body: method === 'GET' || method === 'HEAD' ? undefined : body });
  return { status: response.status, headers: response.headers, text: await response.text() };
}
