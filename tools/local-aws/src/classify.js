// Works out which service a request is for, which wire protocol it speaks, and which operation
// with which parameters it asks for.
import { AwsError } from './errors.js';
import { describeSsoOperation } from './services/sso.js';

const JSON_TARGETS = {
  DynamoDB_20120810: 'dynamodb',
  DynamoDBStreams_20120810: 'dynamodb',
  TrentService: 'kms',
  AmazonSQS: 'sqs',
  GraniteServiceVersion20100801: 'monitoring',
};

const STS_ACTIONS = new Set([
  'AssumeRole',
  'AssumeRoleWithWebIdentity',
  'AssumeRoleWithSAML',
  'GetCallerIdentity',
  'GetSessionToken',
  'GetFederationToken',
  'GetAccessKeyInfo',
  'DecodeAuthorizationMessage',
]);

const MONITORING_ACTIONS = new Set(['PutMetricData', 'GetMetricData', 'GetMetricStatistics', 'ListMetrics']);

export const XMLNS = {
  sts: 'https://sts.amazonaws.com/doc/2011-06-15/',
  monitoring: 'http://monitoring.amazonaws.com/doc/2010-08-01/',
  sns: 'http://sns.amazonaws.com/doc/2010-03-31/',
  sqs: 'http://queue.amazonaws.com/doc/2012-11-05/',
};

export const SERVED = new Set(['dynamodb', 'kms', 'sqs', 'sns', 's3', 'sts', 'monitoring', 'sso', 'sso-oidc']);

function isForm(headers) {
  return (headers['content-type'] || '').toLowerCase().startsWith('application/x-www-form-urlencoded');
}

function formAction(body, rawQuery) {
  const form = new URLSearchParams(body.toString('utf8'));
  return form.get('Action') ?? new URLSearchParams(rawQuery).get('Action');
}

// The service of a request that carries no usable signature, judged by its protocol.
export function guessService(headers, body, rawQuery) {
  const target = headers['x-amz-target'];
  if (target) return JSON_TARGETS[target.split('.')[0]] ?? 'unknown';
  if (isForm(headers) || new URLSearchParams(rawQuery).has('Action')) {
    const action = formAction(body, rawQuery);
    if (STS_ACTIONS.has(action)) return 'sts';
    if (MONITORING_ACTIONS.has(action)) return 'monitoring';
    return 'sns';
  }
  return 's3';
}

export function protocolFor(service, headers) {
  switch (service) {
    case 'dynamodb':
      return { kind: 'json', contentType: 'application/x-amz-json-1.0' };
    case 'kms':
      return { kind: 'json', contentType: 'application/x-amz-json-1.1' };
    case 'sqs':
      return isForm(headers)
        ? { kind: 'query', xmlns: XMLNS.sqs }
        : { kind: 'json', contentType: 'application/x-amz-json-1.0', queryCompatible: true };
    case 'monitoring':
      return headers['x-amz-target']
        ? { kind: 'json', contentType: 'application/x-amz-json-1.0', queryCompatible: true }
        : { kind: 'query', xmlns: XMLNS.monitoring };
    case 'sts':
    case 'sns':
      return { kind: 'query', xmlns: XMLNS[service] };
    case 's3':
      return { kind: 'rest-xml' };
    case 'inventory':
      return { kind: 'apigw' };
    case 'sso':
    case 'sso-oidc':
      return { kind: 'rest-json' };
    default:
      if (headers['x-amz-target']) return { kind: 'json', contentType: 'application/x-amz-json-1.1' };
      if (isForm(headers)) return { kind: 'query', xmlns: 'https://local-aws/' };
      return { kind: 'rest-xml' };
  }
}

function decodeSegment(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// Splits a path-style S3 path into bucket and key exactly as sent: no dot segments are resolved.
export function s3Location(path) {
  const rest = path.startsWith('/') ? path.slice(1) : path;
  const slash = rest.indexOf('/');
  if (slash < 0) return { bucket: decodeSegment(rest), key: '' };
  return { bucket: decodeSegment(rest.slice(0, slash)), key: decodeSegment(rest.slice(slash + 1)) };
}

function s3Operation(method, path, query, headers) {
  const { bucket, key } = s3Location(path);
  const has = (name) => query.has(name);
  if (!bucket) return 'ListBuckets';
  switch (method) {
    case 'GET':
      if (key) return has('attributes') ? 'GetObjectAttributes' : 'GetObject';
      if (query.get('list-type') === '2') return 'ListObjectsV2';
      if (has('location')) return 'GetBucketLocation';
      if (has('lifecycle')) return 'GetBucketLifecycleConfiguration';
      return 'ListObjects';
    case 'HEAD':
      return key ? 'HeadObject' : 'HeadBucket';
    case 'PUT':
      if (!key) return has('lifecycle') ? 'PutBucketLifecycleConfiguration' : 'CreateBucket';
      if (has('partNumber')) return 'UploadPart';
      return headers['x-amz-copy-source'] ? 'CopyObject' : 'PutObject';
    case 'DELETE':
      if (!key) return has('lifecycle') ? 'DeleteBucketLifecycleConfiguration' : 'DeleteBucket';
      return has('uploadId') ? 'AbortMultipartUpload' : 'DeleteObject';
    case 'POST':
      if (has('delete')) return 'DeleteObjects';
      if (has('uploads')) return 'CreateMultipartUpload';
      if (has('uploadId')) return 'CompleteMultipartUpload';
      return 'PostObject';
    default:
      return method;
  }
}

// Fills ctx.operation and ctx.params. A body that the protocol cannot parse is an error.
export function describeOperation(ctx) {
  const { protocol, headers, body, rawQuery } = ctx;
  if (protocol.kind === 'apigw') {
    ctx.operation = ctx.method === 'PUT' && ctx.path === '/inventory/heartbeat' ? 'Heartbeat' : `${ctx.method} ${ctx.path}`;
    const text = body.toString('utf8');
    try {
      ctx.params = text ? JSON.parse(text) : {};
    } catch {
      ctx.params = { body: text };
    }
    return;
  }
  if (protocol.kind === 'rest-json') {
    describeSsoOperation(ctx);
    return;
  }
  if (protocol.kind === 'json') {
    const target = headers['x-amz-target'] || '';
    ctx.operation = target.includes('.') ? target.slice(target.indexOf('.') + 1) : target;
    const text = body.toString('utf8');
    if (!text) {
      ctx.params = {};
      return;
    }
    try {
      ctx.params = JSON.parse(text);
    } catch {
      ctx.params = {};
      throw new AwsError('SerializationException', 'Start of structure or map found where not expected.', {
        status: 400,
        jsonType: ctx.service === 'dynamodb' ? 'com.amazon.coral.service#SerializationException' : 'SerializationException',
      });
    }
    if (ctx.params === null || typeof ctx.params !== 'object' || Array.isArray(ctx.params)) {
      ctx.params = {};
      throw new AwsError('SerializationException', 'The request body must be a JSON object.', { status: 400 });
    }
    return;
  }
  if (protocol.kind === 'query') {
    const fields = {};
    for (const [name, value] of new URLSearchParams(rawQuery)) fields[name] = value;
    if (isForm(headers)) for (const [name, value] of new URLSearchParams(body.toString('utf8'))) fields[name] = value;
    ctx.operation = fields.Action ?? '';
    const params = { ...fields };
    delete params.Action;
    delete params.Version;
    ctx.params = params;
    ctx.form = fields;
    return;
  }
  const query = new URLSearchParams(rawQuery);
  ctx.operation = s3Operation(ctx.method, ctx.path, query, headers);
  const { bucket, key } = s3Location(ctx.path);
  const params = {};
  if (bucket) params.Bucket = bucket;
  if (key) params.Key = key;
  for (const [name, value] of query) params[name] = value;
  ctx.params = params;
}
