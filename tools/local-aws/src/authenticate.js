// Checks who sent a request: the signature's form, its scope and time, the access key and session
// token, and finally the signature itself. Failures are thrown in the error form of the request's
// protocol.
import { parseAmzDate, formatAmzDate, checkSignature } from './sigv4.js';
import { authError } from './standard-errors.js';
import { AwsError } from './errors.js';
import { REGION } from './settings.js';

const MAX_SKEW_MS = 15 * 60 * 1000;

export async function authenticate(ctx, auth, credentials) {
  const header = ctx.headers.authorization;
  if (auth.error) throw authError(ctx, 'incomplete', auth.error);
  const amzDate = ctx.headers['x-amz-date'];
  const signingDate = parseAmzDate(amzDate);
  if (!signingDate) {
    throw authError(ctx, 'incomplete', `Authorization header requires existence of either a 'X-Amz-Date' or a 'Date' header. Authorization=${header}`);
  }
  if (auth.terminator !== 'aws4_request') {
    throw authError(ctx, 'scope', `Credential should be scoped with a valid terminator: 'aws4_request', not '${auth.terminator}'.`);
  }
  if (auth.date !== amzDate.slice(0, 8)) {
    throw authError(
      ctx,
      'scope',
      `Date in Credential scope does not match YYYYMMDD from ISO-8601 version of date from HTTP: '${auth.date}' != '${amzDate.slice(0, 8)}', from '${amzDate}'.`,
    );
  }
  if (!auth.signedHeaders.includes('host')) {
    throw authError(ctx, 'scope', "'Host' must be a 'SignedHeader' in the AWS Authorization.");
  }
  if (ctx.service === 'inventory') {
    if (auth.service !== 'execute-api') throw authError(ctx, 'scope', "Credential should be scoped to correct service: 'execute-api'. ");
    if (auth.region !== REGION) throw authError(ctx, 'scope', `Credential should be scoped to a valid region, not '${auth.region}'. `);
  }
  const now = Date.now();
  const skew = signingDate.getTime() - now;
  if (skew < -MAX_SKEW_MS) {
    throw authError(
      ctx,
      'skew',
      `Signature expired: ${amzDate} is now earlier than ${formatAmzDate(new Date(now - MAX_SKEW_MS))} (${formatAmzDate(new Date(now))} - 15 min.)`,
    );
  }
  if (skew > MAX_SKEW_MS) {
    throw authError(
      ctx,
      'skew',
      `Signature not yet current: ${amzDate} is still later than ${formatAmzDate(new Date(now + MAX_SKEW_MS))} (${formatAmzDate(new Date(now))} + 15 min.)`,
    );
  }

  const found = credentials.authenticate(auth.accessKeyId, ctx.headers['x-amz-security-token']);
  if (found.failure) throw authError(ctx, found.failure);

  const mismatch = await checkSignature({
    auth,
    method: ctx.method,
    path: ctx.path,
    rawQuery: ctx.rawQuery,
    headers: ctx.headers,
    body: ctx.body,
    principal: found.principal,
    signingDate,
  });
  if (mismatch) {
    if (mismatch.kind === 'payload') {
      if (ctx.protocol.kind === 'rest-xml') {
        throw new AwsError('XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed.", {
          status: 400,
          extra: { ClientComputedContentSHA256: ctx.headers['x-amz-content-sha256'], S3ComputedContentSHA256: mismatch.detail },
        });
      }
      throw authError(ctx, 'signature', '');
    }
    if (ctx.protocol.kind === 'rest-xml') {
      throw authError(ctx, 'signature', {
        AWSAccessKeyId: auth.accessKeyId,
        StringToSign: mismatch.stringToSign,
        SignatureProvided: auth.signature,
        CanonicalRequest: mismatch.canonicalRequest,
      });
    }
    throw authError(
      ctx,
      'signature',
      `\n\nThe Canonical String for this request should have been\n'${mismatch.canonicalRequest}'\n\n` +
        `The String-to-Sign should have been\n'${mismatch.stringToSign}'\n`,
    );
  }
  return found.principal;
}
