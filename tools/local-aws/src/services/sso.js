// IAM Identity Center: the SSO portal's GetRoleCredentials and SSO-OIDC's CreateToken (grant
// refresh_token), both restJson1 and unsigned. Sign-ins are made through the admin API
// (POST /_local/sso/sign-in), which stands in for the browser login of `aws sso login` and
// answers with what that login caches. Issued role credentials are ordinary session credentials
// of the stack, so GetCallerIdentity names the SSO role's assumed-role ARN.
import { randomBytes, createHash } from 'node:crypto';
import { AwsError, send, newRequestId } from '../errors.js';
import { BadRequest, parseJson } from '../admin.js';

// Request paths of the two services; AWS serves them on their own hosts, the stack on its one.
const OPERATIONS = {
  'GET /federation/credentials': ['sso', 'GetRoleCredentials'],
  'GET /assignment/roles': ['sso', 'ListAccountRoles'],
  'GET /assignment/accounts': ['sso', 'ListAccounts'],
  'POST /logout': ['sso', 'Logout'],
  'POST /token': ['sso-oidc', 'CreateToken'],
  'POST /client/register': ['sso-oidc', 'RegisterClient'],
  'POST /device_authorization': ['sso-oidc', 'StartDeviceAuthorization'],
};

const ACCOUNT_ID = /^\d{12}$/;
const ROLE_NAME = /^[\w+=,.@-]{1,64}$/;
const DEFAULT_USER = 'local-sso-user';

// The service of an unsigned request to one of the paths above; null for any other.
export function ssoServiceOf(method, path) {
  const found = OPERATIONS[`${method} ${path}`];
  return found ? found[0] : null;
}

// Fills ctx.operation and ctx.params. Tokens and the client secret are left out of the params,
// which the admin API shows.
export function describeSsoOperation(ctx) {
  const found = OPERATIONS[`${ctx.method} ${ctx.path}`];
  ctx.operation = found ? found[1] : `${ctx.method} ${ctx.path}`;
  if (ctx.method === 'GET') {
    ctx.params = Object.fromEntries(new URLSearchParams(ctx.rawQuery));
    return;
  }
  const text = ctx.body.toString('utf8');
  let body = {};
  if (text.trim()) {
    try {
      body = JSON.parse(text);
    } catch {
      ctx.params = {};
      throw new AwsError('InvalidRequestException', 'The request body is not valid JSON.', { status: 400 });
    }
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    ctx.params = {};
    throw new AwsError('InvalidRequestException', 'The request body must be a JSON object.', { status: 400 });
  }
  ctx.json = body;
  ctx.params = { grantType: body.grantType, clientId: body.clientId };
}

const token = (prefix) => prefix + randomBytes(32).toString('base64url');
const isoSeconds = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

function unauthorized() {
  return new AwsError('UnauthorizedException', 'Session token not found or invalid', { status: 401 });
}

function invalidRequest(message) {
  return new AwsError('InvalidRequestException', message, { status: 400 });
}

export function createSso({ credentials, records, stsExpirySeconds }) {
  const clients = new Map(); // clientId -> { clientSecret, expiresAt }
  const accessTokens = new Map(); // accessToken -> { session, expiresAt }
  const refreshTokens = new Map(); // refreshToken -> { session, clientId }

  function issueAccessToken(session, expiresInSeconds) {
    const accessToken = token('aoa');
    const expiresAt = Date.now() + expiresInSeconds * 1000;
    accessTokens.set(accessToken, { session, expiresAt });
    return { accessToken, expiresAt };
  }

  // A sign-in as `aws sso login` makes it: a client registration, an access token and a refresh
  // token. `expiresInSeconds` may be zero or negative for a token that has already expired;
  // `roles` ([{accountId, roleName}]) limits what the user may assume (absent: any role).
  function signIn(input) {
    if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new BadRequest('body must be a JSON object');
    const { user = DEFAULT_USER, expiresInSeconds = 3600, registrationExpiresInSeconds = 90 * 86400, refreshable = true, roles } = input;
    if (typeof user !== 'string' || !ROLE_NAME.test(user)) throw new BadRequest('"user" must be a user name ([\\w+=,.@-], 1-64)');
    for (const [name, value] of [['expiresInSeconds', expiresInSeconds], ['registrationExpiresInSeconds', registrationExpiresInSeconds]]) {
      if (typeof value !== 'number' || !Number.isFinite(value)) throw new BadRequest(`"${name}" must be a number of seconds`);
    }
    if (roles !== undefined && (!Array.isArray(roles) || !roles.every((r) => r && ACCOUNT_ID.test(r.accountId) && ROLE_NAME.test(r.roleName)))) {
      throw new BadRequest('"roles" must be a list of {"accountId": 12 digits, "roleName"}');
    }
    const session = { user, roles };
    const clientId = token('cid');
    const clientSecret = token('csec');
    const registrationExpiresAt = Date.now() + registrationExpiresInSeconds * 1000;
    clients.set(clientId, { clientSecret, expiresAt: registrationExpiresAt });
    const { accessToken, expiresAt } = issueAccessToken(session, expiresInSeconds);
    const answer = { accessToken, expiresAt: isoSeconds(expiresAt), clientId, clientSecret, registrationExpiresAt: isoSeconds(registrationExpiresAt) };
    if (refreshable) {
      answer.refreshToken = token('aor');
      refreshTokens.set(answer.refreshToken, { session, clientId });
    }
    return answer;
  }

  const portal = {
    GetRoleCredentials(ctx) {
      const entry = accessTokens.get(ctx.headers['x-amz-sso_bearer_token'] ?? '');
      if (!entry || Date.now() >= entry.expiresAt) throw unauthorized();
      const { account_id: accountId, role_name: roleName } = ctx.params;
      if (!accountId || !ACCOUNT_ID.test(accountId)) throw invalidRequest('account_id must be a 12-digit account id');
      if (!roleName || !ROLE_NAME.test(roleName)) throw invalidRequest('role_name is not a valid role name');
      const { session } = entry;
      if (session.roles && !session.roles.some((r) => r.accountId === accountId && r.roleName === roleName)) {
        throw new AwsError('ForbiddenException', 'No access', { status: 403 });
      }
      // Identity Center's roles live under this path, named after the permission set.
      const suffix = createHash('sha256').update(`${accountId}/${roleName}`).digest('hex').slice(0, 16);
      const roleArn = `arn:aws:iam::${accountId}:role/aws-reserved/sso.amazonaws.com/AWSReservedSSO_${roleName}_${suffix}`;
      const issued = credentials.issue({ roleArn, sessionName: session.user, expiresInSeconds: Math.min(3600, stsExpirySeconds) });
      records.assumedRoles.push({
        callerArn: null,
        accessKeyId: null,
        roleArn,
        issuedAccessKeyId: issued.accessKeyId,
        sessionName: session.user,
        expiration: issued.expiration.toISOString(),
        webIdentity: false,
        sso: true,
      });
      return {
        roleCredentials: {
          accessKeyId: issued.accessKeyId,
          secretAccessKey: issued.secretAccessKey,
          sessionToken: issued.sessionToken,
          expiration: issued.expiration.getTime(),
        },
      };
    },
  };

  const oidc = {
    CreateToken(ctx) {
      const { grantType, clientId, clientSecret, refreshToken } = ctx.json;
      if (grantType !== 'refresh_token') {
        throw new AwsError('UnsupportedGrantTypeException', 'Only the refresh_token grant is served by the local stack', { status: 400 });
      }
      const client = clients.get(clientId);
      if (!client || client.clientSecret !== clientSecret) throw new AwsError('InvalidClientException', 'Invalid client provided', { status: 401 });
      if (Date.now() >= client.expiresAt) throw new AwsError('InvalidClientException', 'Client registration has expired', { status: 401 });
      const grant = refreshTokens.get(refreshToken ?? '');
      if (!grant || grant.clientId !== clientId) throw new AwsError('InvalidGrantException', 'Invalid refresh token provided', { status: 400 });
      // Refresh tokens are used once: the answer carries the next one.
      refreshTokens.delete(refreshToken);
      const expiresIn = 3600;
      const { accessToken } = issueAccessToken(grant.session, expiresIn);
      const next = token('aor');
      refreshTokens.set(next, grant);
      return { accessToken, tokenType: 'Bearer', expiresIn, refreshToken: next };
    },
  };

  function handlerFor(operations) {
    return {
      unsigned: new Set(Object.keys(operations)),
      async handle(ctx) {
        const operation = operations[ctx.operation];
        if (!operation) {
          throw new AwsError('InvalidRequestException', `The local stack does not serve ${ctx.operation}`, { status: 400 });
        }
        const requestId = newRequestId();
        send(ctx.res, 200, { 'content-type': 'application/json', 'x-amzn-requestid': requestId }, JSON.stringify(operation(ctx)));
      },
    };
  }

  return {
    portal: handlerFor(portal),
    oidc: handlerFor(oidc),
    // Admin API: POST /_local/sso/sign-in
    admin: {
      'sso/sign-in': (method, body) => (method === 'POST' ? [200, signIn(parseJson(body))] : [405, null]),
    },
  };
}
