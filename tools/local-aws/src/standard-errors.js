// The errors AWS gives for failed authentication and for the faults the admin API injects, in the
// form each protocol uses.
import { AwsError } from './errors.js';

const BAD_SIGNATURE =
  'The request signature we calculated does not match the signature you provided. ' +
  'Check your AWS Secret Access Key and signing method. Consult the service documentation for details.';
const S3_BAD_SIGNATURE =
  'The request signature we calculated does not match the signature you provided. Check your key and signing method.';
const INVALID_TOKEN = 'The security token included in the request is invalid.';
const EXPIRED_TOKEN = 'The security token included in the request is expired';

function coral(service, code) {
  return service === 'dynamodb' || service === 'sqs' ? `com.amazon.coral.service#${code}` : code;
}

function serviceType(service, code) {
  if (service === 'dynamodb') return `com.amazonaws.dynamodb.v20120810#${code}`;
  if (service === 'sqs') return `com.amazonaws.sqs#${code}`;
  return code;
}

// kind: missing | incomplete | unknown-key | bad-token | expired | signature | skew | scope
export function authError(ctx, kind, detail = '') {
  const { kind: protocol } = ctx.protocol;
  const service = ctx.service;
  if (protocol === 'json') {
    const json = (code, message, queryCode) =>
      new AwsError(code, message, { status: 400, jsonType: coral(service, code), queryCode });
    switch (kind) {
      case 'missing':
        return json('MissingAuthenticationTokenException', 'Request is missing Authentication Token', 'MissingAuthenticationToken');
      case 'incomplete':
        return json('IncompleteSignatureException', detail, 'IncompleteSignature');
      case 'unknown-key':
      case 'bad-token':
        return json('UnrecognizedClientException', INVALID_TOKEN, 'InvalidClientTokenId');
      case 'expired':
        return json('ExpiredTokenException', EXPIRED_TOKEN, 'ExpiredToken');
      case 'signature':
        return json('InvalidSignatureException', BAD_SIGNATURE + detail, 'SignatureDoesNotMatch');
      default:
        return json('InvalidSignatureException', detail, 'SignatureDoesNotMatch');
    }
  }
  if (protocol === 'query') {
    const query = (code, message, status) => new AwsError(code, message, { status, sender: true });
    switch (kind) {
      case 'missing':
        return query('MissingAuthenticationToken', 'Request is missing Authentication Token', 403);
      case 'incomplete':
        return query('IncompleteSignature', detail, 400);
      case 'unknown-key':
      case 'bad-token':
        return query('InvalidClientTokenId', INVALID_TOKEN, 403);
      case 'expired':
        return query('ExpiredToken', EXPIRED_TOKEN, 400);
      case 'signature':
        return query('SignatureDoesNotMatch', BAD_SIGNATURE + detail, 403);
      default:
        return query('SignatureDoesNotMatch', detail, 403);
    }
  }
  if (protocol === 'rest-xml') {
    const s3 = (code, message, status, extra) => new AwsError(code, message, { status, sender: true, extra });
    switch (kind) {
      case 'missing':
        return s3('AccessDenied', 'Access Denied', 403);
      case 'incomplete':
        return s3('AuthorizationHeaderMalformed', detail, 400);
      case 'unknown-key':
        return s3('InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.', 403);
      case 'bad-token':
        return s3('InvalidToken', 'The provided token is malformed or otherwise invalid.', 400);
      case 'expired':
        return s3('ExpiredToken', 'The provided token has expired.', 400);
      case 'signature':
        return s3('SignatureDoesNotMatch', S3_BAD_SIGNATURE, 403, detail);
      case 'skew':
        return s3('RequestTimeTooSkewed', 'The difference between the request time and the current time is too large.', 403);
      default:
        return s3('AuthorizationHeaderMalformed', detail, 400);
    }
  }
  // API Gateway answers every authentication failure with 403.
  const gateway = (code, message) => new AwsError(code, message, { status: 403 });
  switch (kind) {
    case 'missing':
      return gateway('MissingAuthenticationTokenException', 'Missing Authentication Token');
    case 'incomplete':
      return gateway('IncompleteSignatureException', detail);
    case 'unknown-key':
    case 'bad-token':
      return gateway('UnrecognizedClientException', INVALID_TOKEN);
    case 'expired':
      return gateway('ExpiredTokenException', EXPIRED_TOKEN);
    case 'signature':
      return gateway('InvalidSignatureException', BAD_SIGNATURE + detail);
    default:
      return gateway('InvalidSignatureException', detail);
  }
}

// kind: throttle | 500 | 503
export function faultError(ctx, kind) {
  const { kind: protocol } = ctx.protocol;
  const service = ctx.service;
  if (protocol === 'json') {
    if (kind === 'throttle') {
      if (service === 'dynamodb') {
        return new AwsError(
          'ProvisionedThroughputExceededException',
          'The level of configured provisioned throughput for the table was exceeded. ' +
            'Consider increasing your provisioning level with the UpdateTable API.',
          { status: 400, jsonType: serviceType(service, 'ProvisionedThroughputExceededException') },
        );
      }
      return new AwsError('ThrottlingException', 'Rate exceeded', { status: 400, jsonType: coral(service, 'ThrottlingException') });
    }
    if (kind === '500') {
      if (service === 'dynamodb') {
        return new AwsError('InternalServerError', 'Internal server error', { status: 500, jsonType: serviceType(service, 'InternalServerError') });
      }
      if (service === 'kms') return new AwsError('KMSInternalException', 'An internal error occurred', { status: 500 });
      return new AwsError('InternalFailure', 'An internal error occurred', { status: 500, jsonType: coral(service, 'InternalFailure') });
    }
    return new AwsError('ServiceUnavailable', 'Service unavailable', { status: 503, jsonType: coral(service, 'ServiceUnavailableException'), queryCode: 'ServiceUnavailable' });
  }
  if (protocol === 'query') {
    if (kind === 'throttle') return new AwsError('Throttling', 'Rate exceeded', { status: 400, sender: true });
    if (kind === '500') return new AwsError('InternalFailure', 'An internal error occurred', { status: 500 });
    return new AwsError('ServiceUnavailable', 'Service unavailable', { status: 503 });
  }
  if (protocol === 'rest-xml') {
    if (kind === 'throttle') return new AwsError('SlowDown', 'Please reduce your request rate.', { status: 503 });
    if (kind === '500') return new AwsError('InternalError', 'We encountered an internal error. Please try again.', { status: 500 });
    return new AwsError('ServiceUnavailable', 'Service is unable to handle request.', { status: 503 });
  }
  if (kind === 'throttle') return new AwsError('TooManyRequestsException', 'Too Many Requests', { status: 429 });
  if (kind === '500') return new AwsError('InternalServerErrorException', 'Internal server error', { status: 500 });
  return new AwsError('ServiceUnavailableException', 'Service Unavailable', { status: 503 });
}
