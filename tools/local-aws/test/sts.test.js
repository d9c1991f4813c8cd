import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { STSClient, GetCallerIdentityCommand, AssumeRoleCommand, AssumeRoleWithWebIdentityCommand } from '@aws-sdk/client-sts';
import { startStack, rejectsWith, USER, OTHER } from './helpers.js';

let stack;
before(async () => {
  stack = await startStack(['--sts-expiry', '2']);
});
after(() => stack.stop());

const sts = (credentials) => new STSClient(stack.config(credentials));

function sessionCredentials(out) {
  return {
    accessKeyId: out.Credentials.AccessKeyId,
    secretAccessKey: out.Credentials.SecretAccessKey,
    sessionToken: out.Credentials.SessionToken,
  };
}

test('GetCallerIdentity names the user of a long-term key', async () => {
  const me = await sts(USER).send(new GetCallerIdentityCommand({}));
  assert.equal(me.Arn, 'arn:aws:iam::000000000000:user/local-user');
  assert.equal(me.Account, '000000000000');
  const other = await sts(OTHER).send(new GetCallerIdentityCommand({}));
  assert.equal(other.Arn, 'arn:aws:iam::000000000000:user/other-user');
});

test('a chain of assumed roles is recorded and each session knows its role', async () => {
  await stack.admin('DELETE', 'assumed-roles');
  const first = await sts(USER).send(
    new AssumeRoleCommand({ RoleArn: 'arn:aws:iam::000000000000:role/path/first-role', RoleSessionName: 'one' }),
  );
  assert.equal(first.AssumedRoleUser.Arn, 'arn:aws:sts::000000000000:assumed-role/first-role/one');
  const firstCreds = sessionCredentials(first);
  const identity = await sts(firstCreds).send(new GetCallerIdentityCommand({}));
  assert.equal(identity.Arn, 'arn:aws:sts::000000000000:assumed-role/first-role/one');

  const second = await sts(firstCreds).send(
    new AssumeRoleCommand({ RoleArn: 'arn:aws:iam::123456789012:role/second-role', RoleSessionName: 'two' }),
  );
  const secondIdentity = await sts(sessionCredentials(second)).send(new GetCallerIdentityCommand({}));
  assert.equal(secondIdentity.Arn, 'arn:aws:sts::123456789012:assumed-role/second-role/two');
  assert.equal(secondIdentity.Account, '123456789012');

  const { body } = await stack.admin('GET', 'assumed-roles');
  assert.deepEqual(
    body.map(({ callerArn, accessKeyId, roleArn, issuedAccessKeyId, sessionName }) => ({ callerArn, accessKeyId, roleArn, issuedAccessKeyId, sessionName })),
    [
      {
        callerArn: 'arn:aws:iam::000000000000:user/local-user',
        accessKeyId: USER.accessKeyId,
        roleArn: 'arn:aws:iam::000000000000:role/path/first-role',
        issuedAccessKeyId: firstCreds.accessKeyId,
        sessionName: 'one',
      },
      {
        callerArn: 'arn:aws:sts::000000000000:assumed-role/first-role/one',
        accessKeyId: firstCreds.accessKeyId,
        roleArn: 'arn:aws:iam::123456789012:role/second-role',
        issuedAccessKeyId: second.Credentials.AccessKeyId,
        sessionName: 'two',
      },
    ],
  );
});

test('session credentials need their token and expire', async () => {
  const out = await sts(USER).send(new AssumeRoleCommand({ RoleArn: 'arn:aws:iam::000000000000:role/r', RoleSessionName: 'expiring' }));
  const lifetime = out.Credentials.Expiration.getTime() - Date.now();
  assert.ok(lifetime > 0 && lifetime <= 2000, `lifetime ${lifetime}`);
  const creds = sessionCredentials(out);
  await rejectsWith(sts({ ...creds, sessionToken: undefined }).send(new GetCallerIdentityCommand({})), 'InvalidClientTokenId');
  await rejectsWith(sts({ ...creds, sessionToken: 'wrong' }).send(new GetCallerIdentityCommand({})), 'InvalidClientTokenId');
  await new Promise((resolve) => setTimeout(resolve, lifetime + 100));
  await rejectsWith(sts(creds).send(new GetCallerIdentityCommand({})), 'ExpiredToken');
});

test('AssumeRole validates its parameters', async () => {
  await rejectsWith(sts(USER).send(new AssumeRoleCommand({ RoleArn: 'arn:aws:iam::000000000000:role/r', RoleSessionName: 'bad name' })), 'ValidationError');
  await rejectsWith(sts(USER).send(new AssumeRoleCommand({ RoleArn: 'not-an-arn-of-a-role-at-all', RoleSessionName: 'ok' })), 'ValidationError');
  await rejectsWith(
    sts(USER).send(new AssumeRoleCommand({ RoleArn: 'arn:aws:iam::000000000000:role/r', RoleSessionName: 'ok', DurationSeconds: 100 })),
    'ValidationError',
  );
});

test('AssumeRoleWithWebIdentity is served unsigned', async () => {
  const client = new STSClient({ endpoint: stack.endpoint, region: 'us-west-2', maxAttempts: 1 });
  const out = await client.send(
    new AssumeRoleWithWebIdentityCommand({ RoleArn: 'arn:aws:iam::000000000000:role/web', RoleSessionName: 'web', WebIdentityToken: 'token-text' }),
  );
  const identity = await sts(sessionCredentials(out)).send(new GetCallerIdentityCommand({}));
  assert.equal(identity.Arn, 'arn:aws:sts::000000000000:assumed-role/web/web');
  const unsigned = await fetch(stack.endpoint, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded; charset=utf-8' },
    body: 'Action=GetCallerIdentity&Version=2011-06-15',
  });
  assert.equal(unsigned.status, 403);
  assert.match(await unsigned.text(), /<Code>MissingAuthenticationToken<\/Code>/);
});
