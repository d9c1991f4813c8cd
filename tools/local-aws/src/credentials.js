// The key pairs the stack accepts: the fixed long-term users and the session credentials that its
// STS issued. Session credentials carry a token that must come with every request, and expire.
import { randomBytes } from 'node:crypto';
import { BadRequest, parseJson } from './admin.js';

const KEY_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

function randomId(prefix, length) {
  const bytes = randomBytes(length);
  let out = prefix;
  for (const b of bytes) out += KEY_ALPHABET[b % KEY_ALPHABET.length];
  return out;
}

export function parseRoleArn(roleArn) {
  const m = /^arn:aws:iam::(\d{12}):role\/(?:[\w+=,.@\-/]*\/)?([\w+=,.@-]{1,64})$/.exec(roleArn || '');
  if (!m) return null;
  return { account: m[1], roleName: m[2] };
}

export class CredentialStore {
  constructor(users) {
    this.entries = new Map();
    for (const user of users) {
      this.entries.set(user.accessKeyId, { ...user, kind: 'user', account: user.arn.split(':')[4] });
    }
  }

  // Issues session credentials for an assumed role. `expiresInSeconds` may be fractional.
  issue({ roleArn, sessionName, expiresInSeconds }) {
    const role = parseRoleArn(roleArn);
    const roleId = randomId('AROA', 17);
    const entry = {
      kind: 'session',
      accessKeyId: randomId('ASIA', 16),
      secretAccessKey: randomBytes(30).toString('base64'),
      sessionToken: 'LOCAL' + randomBytes(96).toString('base64'),
      expiration: new Date(Date.now() + expiresInSeconds * 1000),
      roleArn,
      sessionName,
      account: role.account,
      arn: `arn:aws:sts::${role.account}:assumed-role/${role.roleName}/${sessionName}`,
      userId: `${roleId}:${sessionName}`,
      assumedRoleId: `${roleId}:${sessionName}`,
      kmsDenied: false,
    };
    this.entries.set(entry.accessKeyId, entry);
    return entry;
  }

  // Ends session credentials now, before the expiration they were issued with (as a revoked
  // session, or a service whose clock runs ahead): the one with `accessKeyId`, those issued for
  // `roleArn`, or with neither every session issued so far. Returns the access keys it ended.
  expire({ accessKeyId, roleArn } = {}) {
    const now = new Date();
    const ended = [];
    for (const entry of this.entries.values()) {
      if (entry.kind !== 'session' || entry.expiration <= now) continue;
      if (accessKeyId !== undefined && entry.accessKeyId !== accessKeyId) continue;
      if (roleArn !== undefined && entry.roleArn !== roleArn) continue;
      entry.expiration = now;
      ended.push(entry.accessKeyId);
    }
    return ended;
  }

  // Finds the principal behind an access key. Returns { principal } or { failure } where failure
  // is 'unknown-key', 'bad-token' or 'expired'.
  authenticate(accessKeyId, sessionToken) {
    const entry = this.entries.get(accessKeyId);
    if (!entry) return { failure: 'unknown-key' };
    if (entry.kind === 'session') {
      if (sessionToken !== entry.sessionToken) return { failure: 'bad-token' };
      if (Date.now() >= entry.expiration.getTime()) return { failure: 'expired' };
    }
    return { principal: entry };
  }
}

// POST /_local/expire-credentials {"accessKeyId"?, "roleArn"?} (an empty body: every session).
export function expireCredentialsResource(credentials) {
  return (method, body) => {
    if (method !== 'POST') return [405, null];
    const input = body.toString('utf8').trim() ? parseJson(body) : {};
    if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new BadRequest('body must be a JSON object');
    for (const key of Object.keys(input)) {
      if (key !== 'accessKeyId' && key !== 'roleArn') throw new BadRequest(`unknown field "${key}"`);
      if (typeof input[key] !== 'string') throw new BadRequest(`"${key}" must be a string`);
    }
    return [200, { expired: credentials.expire(input) }];
  };
}
