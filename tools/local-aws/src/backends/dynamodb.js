// DynamoDB: dynalite, embedded in this process. dynalite keeps no stream settings, so this layer
// remembers each table's StreamSpecification and adds the stream fields DynamoDB reports.
import { crc32 } from 'node:zlib';
import dynalite from 'dynalite';
import { makeForwarder, relay } from './forward.js';
import { AwsError } from '../errors.js';
import { LOCAL_ACCOUNT, REGION } from '../settings.js';

const STREAM_VIEW_TYPES = new Set(['NEW_IMAGE', 'OLD_IMAGE', 'NEW_AND_OLD_IMAGES', 'KEYS_ONLY']);

// With `path`, dynalite keeps its tables on disk there; `streams` and `onStreamsChange` then carry
// the stream settings across restarts.
export function createDynamo({ createTableMs = 500, path, streams = new Map(), onStreamsChange = () => {} } = {}) {
  // dynalite reads these once, when its store is created, to build table ARNs.
  const options = { createTableMs, deleteTableMs: 500, updateTableMs: 500, ...(path && { path }) };
  const saved = { account: process.env.AWS_ACCOUNT_ID, region: process.env.AWS_REGION };
  process.env.AWS_ACCOUNT_ID = LOCAL_ACCOUNT;
  process.env.AWS_REGION = REGION;
  let server;
  try {
    server = dynalite(options);
  } finally {
    restore('AWS_ACCOUNT_ID', saved.account);
    restore('AWS_REGION', saved.region);
  }
  const forward = makeForwarder(server.listeners('request')[0]);

  function streamFields(description) {
    const stream = streams.get(description.TableName);
    if (!stream) return;
    description.StreamSpecification = { StreamEnabled: true, StreamViewType: stream.viewType };
    description.LatestStreamLabel = stream.label;
    description.LatestStreamArn = `${description.TableArn}/stream/${stream.label}`;
  }

  function checkStreamSpecification(spec) {
    if (spec === undefined || spec === null) return null;
    if (typeof spec !== 'object') throw validation('StreamSpecification must be a structure');
    if (spec.StreamEnabled === true) {
      if (!STREAM_VIEW_TYPES.has(spec.StreamViewType)) {
        throw validation('1 validation error detected: StreamViewType must be one of NEW_IMAGE, OLD_IMAGE, NEW_AND_OLD_IMAGES, KEYS_ONLY when streams are enabled');
      }
      return { viewType: spec.StreamViewType, label: new Date().toISOString().replace(/Z$/, '') };
    }
    return { disabled: true };
  }

  async function call(ctx) {
    const op = ctx.operation;
    const stream = op === 'CreateTable' || op === 'UpdateTable' ? checkStreamSpecification(ctx.params.StreamSpecification) : null;
    const answer = await forward(ctx);
    if (answer.status !== 200) return answer;
    const tableName = ctx.params.TableName;
    if (stream && stream.viewType) {
      const keys = op === 'CreateTable' ? ctx.params.KeySchema : streams.get(tableName)?.keys;
      streams.set(tableName, { ...stream, keys: Array.isArray(keys) ? keys.map((k) => k.AttributeName ?? k) : ['name'] });
    }
    if (stream && stream.disabled) streams.delete(tableName);
    if (stream || (op === 'DeleteTable' && streams.has(tableName))) {
      // Saved as it will be once this call is answered.
      const after = new Map(streams);
      if (op === 'DeleteTable') after.delete(tableName);
      onStreamsChange(after);
    }
    const description = op === 'DescribeTable' ? 'Table' : ['CreateTable', 'UpdateTable', 'DeleteTable'].includes(op) ? 'TableDescription' : null;
    if (!description || !streams.has(tableName)) return answer;
    const doc = JSON.parse(answer.body.toString('utf8'));
    if (doc[description]) streamFields(doc[description]);
    if (op === 'DeleteTable') streams.delete(tableName);
    const body = Buffer.from(JSON.stringify(doc));
    return { ...answer, headers: { ...answer.headers, 'x-amz-crc32': String(crc32(body)) }, body };
  }

  return {
    options,
    call,
    // The table's stream settings ({viewType, label, keys}) while one is enabled, else null.
    streamOf: (table) => streams.get(table) ?? null,
    streamTables: () => [...streams.keys()],
    async handle(ctx) {
      relay(ctx, await call(ctx));
    },
  };
}

function restore(name, value) {
  if (value === undefined) delete process.env[name];
  else process.env[name] = value;
}

function validation(message) {
  return new AwsError('ValidationException', message, { status: 400, jsonType: 'com.amazon.coral.validate#ValidationException' });
}
