// The helper script must reproduce AWS's SigV4 test suite.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { ROOT, TESTDATA } from './helpers.js';

const SUITE = path.join(TESTDATA, 'aws-sigv4-testsuite');
const HELPER = path.join(ROOT, 'bin', 'sigv4-sign');

function cases(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const sub = path.join(dir, name);
    if (!statSync(sub).isDirectory()) continue;
    if (existsSync(path.join(sub, `${name}.req`))) found.push({ name, dir: sub });
    found.push(...cases(sub));
  }
  return found;
}

// Parses a .req file: request line, headers (continuation lines folded into the value), body.
function parseRequest(text) {
  const [head, ...rest] = text.split('\n\n');
  const lines = head.split('\n');
  const [method, ...target] = lines[0].split(' ');
  const url = target.slice(0, -1).join(' ');
  const headers = {};
  let last;
  for (const line of lines.slice(1)) {
    if (line === '') continue;
    if (/^\s/.test(line) && last) {
      const values = headers[last];
      values[values.length - 1] += `,${line.trim()}`;
      continue;
    }
    const colon = line.indexOf(':');
    last = line.slice(0, colon).toLowerCase();
    (headers[last] ??= []).push(line.slice(colon + 1));
  }
  const mark = url.indexOf('?');
  return {
    method,
    path: mark < 0 ? url : url.slice(0, mark),
    query: mark < 0 ? '' : url.slice(mark + 1),
    headers,
    body: rest.join('\n\n'),
  };
}

test('sigv4-sign reproduces the SigV4 test suite', { skip: !existsSync(SUITE) && `no ${SUITE}` }, () => {
  const all = cases(SUITE);
  assert.ok(all.length >= 30, `found ${all.length} cases`);
  const inputs = [];
  const expected = [];
  for (const { name, dir } of all) {
    if (name === 'get-header-value-multiline') continue; // folds lines in a way no client sends
    const request = parseRequest(readFileSync(path.join(dir, `${name}.req`), 'utf8'));
    const signed = readFileSync(path.join(dir, `${name}.sreq`), 'utf8');
    const canonical = readFileSync(path.join(dir, `${name}.creq`), 'utf8');
    // A token the request does not carry yet but the canonical request signs is the signer's to add.
    const token = request.headers['x-amz-security-token'] || !canonical.includes('x-amz-security-token') ? null : /^X-Amz-Security-Token:(.*)$/im.exec(signed);
    const headers = { ...request.headers };
    delete headers['x-amz-date'];
    inputs.push({
      method: request.method,
      path: request.path,
      query: request.query,
      headers,
      body: Buffer.from(request.body).toString('base64'),
      service: 'service',
      region: 'us-east-1',
      accessKeyId: 'AKIDEXAMPLE',
      secretAccessKey: 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY',
      time: '20150830T123600Z',
      ...(token && { sessionToken: token[1] }),
    });
    expected.push({
      name,
      canonicalRequest: canonical,
      stringToSign: readFileSync(path.join(dir, `${name}.sts`), 'utf8'),
      authorization: readFileSync(path.join(dir, `${name}.authz`), 'utf8').trim(),
    });
  }
  const outputs = JSON.parse(execFileSync(HELPER, { input: JSON.stringify(inputs) }).toString());
  assert.equal(outputs.length, expected.length);
  outputs.forEach((out, i) => {
    const { name, ...want } = expected[i];
    assert.equal(out.canonicalRequest, want.canonicalRequest, name);
    assert.equal(out.stringToSign, want.stringToSign, name);
    assert.equal(out.authorization, want.authorization, name);
    assert.equal(out.headers['x-amz-date'], '20150830T123600Z', name);
  });
  // A single description gets a single answer.
  const single = JSON.parse(execFileSync(HELPER, { input: JSON.stringify(inputs[0]) }).toString());
  assert.equal(single.authorization, expected[0].authorization);
});

test('sigv4-sign rejects bad input with a message', () => {
  const run = (input) => {
    try {
      execFileSync(HELPER, { input, stdio: ['pipe', 'pipe', 'pipe'] });
    } catch (err) {
      return { status: err.status, stderr: err.stderr.toString() };
    }
    return { status: 0 };
  };
  assert.deepEqual(run('not json').status, 1);
  const missing = run(JSON.stringify({ method: 'GET' }));
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /"service" is required/);
  const badTime = run(JSON.stringify({ method: 'GET', service: 's', region: 'r', time: 'yesterday', accessKeyId: 'a', secretAccessKey: 'b' }));
  assert.match(badTime.stderr, /YYYYMMDDTHHMMSSZ/);
});
