// IAM Identity Center and MFA-protected roles, through the AWS JS SDK's own SSO and SSO-OIDC
// clients (the ones its SSO credential provider uses) and its STS client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { STSClient, GetCallerIdentityCommand, AssumeRoleCommand } from '@aws-sdk/client-sts';
import { SSOClient, GetRoleCredentialsCommand } from '@aws-sdk/nested-clients/sso';
import { SSOOIDCClient, CreateTokenCommand } from '@aws-sdk/nested-clients/sso-oidc';
import { startStack, rejectsWith, USER } from './helpers.js';

let stack;
before(async () => {
  stack = await startStack();
});
after(() => stack.stop());

const ANONYMOUS = { accessKeyId: 'unused', secretAccessKey: 'unused' };
const sso = () => new SSOClient(stack.config(ANONYMOUS));
const oidc = () => new SSOOIDCClient(stack.config(ANONYMOUS));

async function signIn(body = {}) {
  const answer = await stack.admin('POST', 'sso/sign-in', body);
  assert.equal(answer.status, 200);
  return answer.body;
}

test('a signed-in token gets role credentials whose identity is the SSO role', async () => {
  const login = await signIn({ user: 'jane' });
  const out = await sso().send(new GetRoleCredentialsCommand({ accessToken: login.accessToken, accountId: '111122223333', roleName: 'ReadOnly' }));
  const c = out.roleCredentials;
  assert.ok(c.expiration > Date.now());
  const me = await new STSClient(stack.config({ accessKeyId: c.accessKeyId, secretAccessKey: c.secretAccessKey, sessionToken: c.sessionToken })).send(
    new GetCallerIdentityCommand({}),
  );
  assert.match(me.Arn, /^arn:aws:sts::111122223333:assumed-role\/AWSReservedSSO_ReadOnly_[0-9a-f]{16}\/jane$/);

  // Expired, unknown and missing tokens are refused as the portal refuses them; roles outside
  // the user's assignments are forbidden.
  const expired = await signIn({ expiresInSeconds: -1 });
  for (const accessToken of [expired.accessToken, 'not-a-token']) {
    await rejectsWith(sso().send(new GetRoleCredentialsCommand({ accessToken, accountId: '111122223333', roleName: 'ReadOnly' })), 'UnauthorizedException');
  }
  const limited = await signIn({ roles: [{ accountId: '111122223333', roleName: 'ReadOnly' }] });
  await rejectsWith(sso().send(new GetRoleCredentialsCommand({ accessToken: limited.accessToken, accountId: '111122223333', roleName: 'Admin' })), 'ForbiddenException');
});

test('CreateToken refreshes with the cached registration and rotates the refresh token', async () => {
  const login = await signIn({ expiresInSeconds: -1 });
  const refresh = (refreshToken, clientSecret = login.clientSecret) =>
    oidc().send(new CreateTokenCommand({ clientId: login.clientId, clientSecret, grantType: 'refresh_token', refreshToken }));
  const first = await refresh(login.refreshToken);
  assert.equal(first.tokenType, 'Bearer');
  assert.equal(first.expiresIn, 3600);
  assert.notEqual(first.refreshToken, login.refreshToken);
  await sso().send(new GetRoleCredentialsCommand({ accessToken: first.accessToken, accountId: '111122223333', roleName: 'ReadOnly' }));

  await rejectsWith(refresh(login.refreshToken), 'InvalidGrantException');
  await rejectsWith(refresh(first.refreshToken, 'wrong-secret'), 'InvalidClientException');
  const lapsed = await signIn({ registrationExpiresInSeconds: -1 });
  await rejectsWith(
    oidc().send(new CreateTokenCommand({ clientId: lapsed.clientId, clientSecret: lapsed.clientSecret, grantType: 'refresh_token', refreshToken: lapsed.refreshToken })),
    'InvalidClientException',
  );
  // The request record never holds a token or the secret.
  const recorded = JSON.stringify((await stack.admin('GET', 'requests?service=sso-oidc')).body);
  assert.ok(!recorded.includes(login.refreshToken) && !recorded.includes(login.clientSecret));
});

test('a role marked as needing MFA is assumed only with its device and code', async () => {
  const roleArn = 'arn:aws:iam::000000000000:role/needs-mfa';
  const serial = 'arn:aws:iam::000000000000:mfa/local-user';
  assert.equal((await stack.admin('PUT', 'mfa-roles', { roleArn, serialNumber: serial, code: '123456' })).status, 200);
  assert.equal((await stack.admin('PUT', 'mfa-roles', { roleArn, serialNumber: serial, code: '12345' })).status, 400);
  const assume = (extra) => new STSClient(stack.config(USER)).send(new AssumeRoleCommand({ RoleArn: roleArn, RoleSessionName: 'mfa', ...extra }));
  await rejectsWith(assume({}), 'AccessDenied');
  await rejectsWith(assume({ SerialNumber: serial, TokenCode: '654321' }), 'AccessDenied');
  await rejectsWith(assume({ SerialNumber: 'arn:aws:iam::000000000000:mfa/other', TokenCode: '123456' }), 'AccessDenied');
  const out = await assume({ SerialNumber: serial, TokenCode: '123456' });
  assert.equal(out.AssumedRoleUser.Arn, 'arn:aws:sts::000000000000:assumed-role/needs-mfa/mfa');
  await stack.admin('DELETE', 'mfa-roles');
  await assume({});
});
