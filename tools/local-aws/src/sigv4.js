// Signature Version 4 with AWS's own JavaScript signer: signing for the helper script, and
// checking the signatures of received requests by signing them again.
import { timingSafeEqual, createHash, createHmac } from 'node:crypto';
import { SignatureV4, getCanonicalHeaders, getPayloadHash, prepareRequest } from '@smithy/signature-v4';

// The hash the signer asks for (SHA-256, or HMAC-SHA256 when given a key), on Node's crypto.
class Sha256 {
  constructor(secret) {
    this.hash = secret === undefined ? createHash('sha256') : createHmac('sha256', typeof secret === 'string' ? secret : Buffer.from(secret));
  }

  update(data) {
    this.hash.update(typeof data === 'string' ? data : Buffer.from(data.buffer, data.byteOffset, data.byteLength));
  }

  async digest() {
    return new Uint8Array(this.hash.digest());
  }
}

const ALGORITHM = 'AWS4-HMAC-SHA256';
const UNSIGNED_PAYLOADS = new Set([
  'UNSIGNED-PAYLOAD',
  'STREAMING-UNSIGNED-PAYLOAD-TRAILER',
  'STREAMING-AWS4-HMAC-SHA256-PAYLOAD',
  'STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER',
]);

export function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return null;
  const date = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatAmzDate(date) {
  return date.toISOString().replace(/\.\d{3}Z$/, 'Z').replace(/[-:]/g, '');
}

// Parses "AWS4-HMAC-SHA256 Credential=AKID/date/region/service/aws4_request, SignedHeaders=a;b,
// Signature=hex". Returns the parts or { error }.
export function parseAuthorization(header) {
  const text = String(header).trim();
  const space = text.indexOf(' ');
  const algorithm = space < 0 ? text : text.slice(0, space);
  if (algorithm !== ALGORITHM) {
    return { error: `Unsupported AWS 'algorithm': '${algorithm}' (only AWS4-HMAC-SHA256 for now). ` };
  }
  const fields = {};
  for (const part of text.slice(space + 1).split(',')) {
    const item = part.trim();
    if (!item) continue;
    const eq = item.indexOf('=');
    if (eq < 0) return { error: `'${item}' not a valid key=value pair (missing equal-sign) in Authorization header: '${text}'.` };
    fields[item.slice(0, eq)] = item.slice(eq + 1);
  }
  const missing = ['Credential', 'SignedHeaders', 'Signature'].filter((name) => fields[name] === undefined);
  if (missing.length) {
    return { error: missing.map((name) => `Authorization header requires '${name}' parameter.`).join(' ') + ` Authorization=${text}` };
  }
  const scope = fields.Credential.split('/');
  if (scope.length !== 5) {
    return { error: `Credential must have exactly 5 slash-delimited elements, e.g. keyid/date/region/service/term, got '${fields.Credential}'` };
  }
  const [accessKeyId, date, region, service, terminator] = scope;
  return {
    accessKeyId,
    date,
    region,
    service,
    terminator,
    signedHeaders: fields.SignedHeaders.split(';').filter(Boolean),
    signature: fields.Signature,
  };
}

// Signs a request description and also returns the canonical request and the string to sign.
// request: { method, path, query: {name: value|[values]}, headers: {name: value}, body: Buffer }
// Only the given headers (plus X-Amz-Date and the session token) are signed; `signableHeaders`
// names headers that the signer would otherwise leave out (User-Agent and the like).
export async function signRequest({ request, service, region, credentials, signingDate, uriEscapePath, signableHeaders }) {
  const signer = new SignatureV4({
    service,
    region,
    credentials,
    sha256: Sha256,
    uriEscapePath,
    applyChecksum: false,
  });
  const signed = await signer.sign(request, { signingDate, signableHeaders, signingRegion: region, signingService: service });

  const longDate = formatAmzDate(signingDate);
  const prepared = prepareRequest(request);
  prepared.headers['x-amz-date'] = longDate;
  if (credentials.sessionToken) prepared.headers['x-amz-security-token'] = credentials.sessionToken;
  const payloadHash = await getPayloadHash(prepared, Sha256);
  const canonicalHeaders = getCanonicalHeaders(prepared, undefined, signableHeaders);
  const canonicalRequest = signer.createCanonicalRequest(prepared, canonicalHeaders, payloadHash);
  const scope = `${longDate.slice(0, 8)}/${region}/${service}/aws4_request`;
  const stringToSign = await signer.createStringToSign(longDate, scope, canonicalRequest, ALGORITHM);
  const authorization = signed.headers.authorization;
  const signature = /Signature=([0-9a-f]+)/.exec(authorization)[1];
  return { headers: signed.headers, authorization, signature, canonicalRequest, stringToSign };
}

// Parses a raw query string the way a signer sees it: decoded names and values, repeats as lists.
export function parseQuery(rawQuery) {
  const query = {};
  if (!rawQuery) return query;
  for (const part of rawQuery.split('&')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const name = decode(eq < 0 ? part : part.slice(0, eq));
    const value = eq < 0 ? '' : decode(part.slice(eq + 1));
    if (query[name] === undefined) query[name] = value;
    else if (Array.isArray(query[name])) query[name].push(value);
    else query[name] = [query[name], value];
  }
  return query;
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function sameSignature(a, b) {
  const left = Buffer.from(a);
  const right = Buffer.from(b);
  return left.length === right.length && timingSafeEqual(left, right);
}

// Checks a received request's signature. `auth` is parseAuthorization's result, `headers` the
// received headers (lower-case names, repeats joined with ","), `principal` the credentials found
// for the access key. Returns null when the signature holds, else { kind, detail }.
export async function checkSignature({ auth, method, path, rawQuery, headers, body, principal, signingDate }) {
  const contentHash = headers['x-amz-content-sha256'];
  if (contentHash !== undefined && !UNSIGNED_PAYLOADS.has(contentHash)) {
    const actual = createHash('sha256').update(body).digest('hex');
    if (actual !== contentHash) {
      return { kind: 'payload', detail: actual };
    }
  }
  const signedHeaders = {};
  let sessionToken;
  for (const name of auth.signedHeaders) {
    if (headers[name] === undefined) continue;
    if (name === 'x-amz-security-token') sessionToken = headers[name];
    else if (name !== 'x-amz-date') signedHeaders[name] = headers[name];
  }
  const result = await signRequest({
    request: { method, protocol: 'http:', hostname: 'localhost', path, query: parseQuery(rawQuery), headers: signedHeaders, body },
    service: auth.service,
    region: auth.region,
    credentials: { accessKeyId: principal.accessKeyId, secretAccessKey: principal.secretAccessKey, sessionToken },
    signingDate,
    uriEscapePath: auth.service !== 's3',
    signableHeaders: new Set(auth.signedHeaders),
  });
  if (sameSignature(result.signature, auth.signature)) return null;
  return {
    kind: 'signature',
    canonicalRequest: result.canonicalRequest,
    stringToSign: result.stringToSign,
  };
}
