// DynamoDB Streams for the tables whose stream is enabled (dynalite keeps none): the broadcaster
// hands every main-table write's before and after images to `record`, and this module answers
// DescribeStream, ListStreams, GetShardIterator and GetRecords (X-Amz-Target
// DynamoDBStreams_20120810.*, signed for dynamodb).
//
// Each stream is a chain of shards: the open shard is closed after `recordsPerShard` records and a
// child shard (ParentShardId the closed one) takes the next, so that readers meet a rollover as
// they do in AWS every few hours. Sequence numbers are increasing decimal texts across the whole
// stack. Nothing is trimmed by age; POST /_local/streams {"trim": TABLE} trims every record a
// stream holds, as 24 hours of retention would, and closed shards left empty are dropped from
// the stream. Iterators expire after 15 minutes. Records are kept in memory only.
import { createHash, randomUUID } from 'node:crypto';
import { AwsError } from '../errors.js';
import { BadRequest } from '../admin.js';
import { LOCAL_ACCOUNT, REGION } from '../settings.js';

export const STREAMS_TARGET_PREFIX = 'DynamoDBStreams_20120810';
const ITERATOR_LIFE_MS = 15 * 60 * 1000;
const DEFAULT_RECORDS_PER_SHARD = 25;
const SEQUENCE_DIGITS = 21;

function validation(message) {
  return new AwsError('ValidationException', message, { status: 400, jsonType: 'com.amazon.coral.validate#ValidationException' });
}

function notFound(message) {
  return new AwsError('ResourceNotFoundException', message, {
    status: 400,
    jsonType: 'com.amazonaws.dynamodb.v20120810#ResourceNotFoundException',
  });
}

function trimmed(message) {
  return new AwsError('TrimmedDataAccessException', message, {
    status: 400,
    jsonType: 'com.amazonaws.dynamodb.v20120810#TrimmedDataAccessException',
  });
}

function expired(message) {
  return new AwsError('ExpiredIteratorException', message, {
    status: 400,
    jsonType: 'com.amazonaws.dynamodb.v20120810#ExpiredIteratorException',
  });
}

// JSON with object keys sorted: equal items give equal texts whatever their key order.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value);
}

function sequenceText(n) {
  return n.toString().padStart(SEQUENCE_DIGITS, '0');
}

function parseSequence(text, field) {
  if (typeof text !== 'string' || !/^\d{1,40}$/.test(text)) throw validation(`Invalid ${field}: ${text}`);
  return BigInt(text);
}

// `streamOf(table)`: the table's stream settings ({viewType, label}) while it has one enabled.
export function createStreams({ streamOf, tableNames }) {
  let recordsPerShard = DEFAULT_RECORDS_PER_SHARD;
  let nextSequence = 1n;
  // Table name -> { label, shards: [{ id, parent, start, end (BigInt | null), records, trimmedThrough }] }
  const logs = new Map();
  const iteratorKey = randomUUID();

  const arnOf = (table, label) => `arn:aws:dynamodb:${REGION}:${LOCAL_ACCOUNT}:table/${table}/stream/${label}`;

  function newShard(parent) {
    const id = `shardId-${String(Date.now()).padStart(20, '0')}-${randomUUID().replace(/-/g, '').slice(0, 8)}`;
    return { id, parent, start: nextSequence, end: null, records: [], trimmedThrough: 0n };
  }

  // The log of a table's current stream; a stream enabled again (new label) starts afresh.
  function logOf(table) {
    const stream = streamOf(table);
    if (!stream) return null;
    let log = logs.get(table);
    if (!log || log.label !== stream.label) {
      log = { label: stream.label, viewType: stream.viewType, shards: [] };
      logs.set(table, log);
    }
    return log;
  }

  function openShard(log) {
    let open = log.shards.find((s) => s.end === null);
    if (!open) {
      open = newShard(log.shards.at(-1)?.id ?? null);
      log.shards.push(open);
    }
    return open;
  }

  function rollover(log) {
    const open = log.shards.find((s) => s.end === null);
    if (!open) return;
    // A shard closed before any record covers no sequence numbers at all.
    open.end = open.records.length ? open.records.at(-1).seq : open.start - 1n;
    log.shards.push(newShard(open.id));
  }

  // One change of an item: `before` and `after` are its images (null when absent). A write that
  // changed nothing makes no record, as in DynamoDB.
  function record(table, keyNames, before, after) {
    const log = logOf(table);
    if (!log) return;
    if (!before && !after) return;
    if (before && after && canonical(before) === canonical(after)) return;
    const eventName = !before ? 'INSERT' : !after ? 'REMOVE' : 'MODIFY';
    const image = after ?? before;
    const keys = Object.fromEntries(keyNames.filter((k) => image[k] !== undefined).map((k) => [k, image[k]]));
    const shard = openShard(log);
    const seq = nextSequence++;
    const change = {
      ApproximateCreationDateTime: Math.floor(Date.now() / 1000),
      Keys: keys,
      SequenceNumber: sequenceText(seq),
      SizeBytes: Buffer.byteLength(JSON.stringify({ keys, before, after })),
      StreamViewType: log.viewType,
    };
    if (after && (log.viewType === 'NEW_IMAGE' || log.viewType === 'NEW_AND_OLD_IMAGES')) change.NewImage = after;
    if (before && (log.viewType === 'OLD_IMAGE' || log.viewType === 'NEW_AND_OLD_IMAGES')) change.OldImage = before;
    shard.records.push({
      seq,
      record: {
        eventID: createHash('md5').update(`${table}/${seq}`).digest('hex'),
        eventName,
        eventVersion: '1.1',
        eventSource: 'aws:dynamodb',
        awsRegion: REGION,
        dynamodb: change,
      },
    });
    if (shard.records.length >= recordsPerShard) rollover(log);
  }

  function trim(log) {
    for (const shard of log.shards) {
      if (shard.records.length) shard.trimmedThrough = shard.records.at(-1).seq;
      shard.records = [];
    }
    // Closed shards with nothing left leave the stream, as they do 24 hours after they closed.
    log.shards = log.shards.filter((s) => s.end === null);
  }

  function findStream(arn) {
    if (typeof arn !== 'string' || !arn) throw validation('1 validation error detected: Value null at \'streamArn\' failed to satisfy constraint: Member must not be null');
    const match = /^arn:aws:dynamodb:[^:]+:\d{12}:table\/([^/]+)\/stream\/(.+)$/.exec(arn);
    const table = match?.[1];
    const log = table ? logOf(table) : null;
    if (!log || log.label !== match[2]) throw notFound(`Requested resource not found: Stream: ${arn} not found`);
    return { table, log };
  }

  function findShard(log, shardId, arn) {
    const shard = log.shards.find((s) => s.id === shardId);
    if (!shard) throw notFound(`Requested resource not found: Shard does not exist: ${shardId} in ${arn}`);
    return shard;
  }

  function limitOf(value, max) {
    if (value === undefined || value === null) return max;
    if (!Number.isInteger(value) || value < 1 || value > max) {
      throw validation(`1 validation error detected: Value '${value}' at 'limit' failed to satisfy constraint: Member must have value between 1 and ${max}`);
    }
    return value;
  }

  function encodeIterator(state) {
    return Buffer.from(JSON.stringify({ ...state, k: iteratorKey, issued: Date.now() })).toString('base64');
  }

  function decodeIterator(text) {
    let state;
    try {
      state = JSON.parse(Buffer.from(String(text), 'base64').toString('utf8'));
    } catch {
      state = null;
    }
    if (!state || state.k !== iteratorKey) throw validation('Invalid ShardIterator');
    if (Date.now() - state.issued > ITERATOR_LIFE_MS) throw expired('Iterator expired. The iterator was created at time ' + new Date(state.issued).toISOString());
    return state;
  }

  const describeShard = (s) => ({
    ShardId: s.id,
    ...(s.parent && { ParentShardId: s.parent }),
    SequenceNumberRange: {
      StartingSequenceNumber: sequenceText(s.start),
      ...(s.end !== null && { EndingSequenceNumber: sequenceText(s.end) }),
    },
  });

  const operations = {
    ListStreams(params) {
      const limit = limitOf(params.Limit, 100);
      const all = tableNames()
        .filter((t) => (params.TableName === undefined || t === params.TableName) && logOf(t))
        .map((t) => ({ StreamArn: arnOf(t, logOf(t).label), TableName: t, StreamLabel: logOf(t).label }))
        .sort((a, b) => a.StreamArn.localeCompare(b.StreamArn));
      const from = params.ExclusiveStartStreamArn ? all.findIndex((s) => s.StreamArn === params.ExclusiveStartStreamArn) + 1 : 0;
      const page = all.slice(from, from + limit);
      return { Streams: page, ...(from + limit < all.length && { LastEvaluatedStreamArn: page.at(-1).StreamArn }) };
    },
    DescribeStream(params) {
      const { table, log } = findStream(params.StreamArn);
      openShard(log);
      const limit = limitOf(params.Limit, 100);
      const start = params.ExclusiveStartShardId ? log.shards.findIndex((s) => s.id === params.ExclusiveStartShardId) + 1 : 0;
      const page = log.shards.slice(start, start + limit);
      return {
        StreamDescription: {
          StreamArn: params.StreamArn,
          StreamLabel: log.label,
          StreamStatus: 'ENABLED',
          StreamViewType: log.viewType,
          TableName: table,
          KeySchema: [{ AttributeName: 'name', KeyType: 'HASH' }],
          Shards: page.map(describeShard),
          ...(start + limit < log.shards.length && { LastEvaluatedShardId: page.at(-1).id }),
        },
      };
    },
    GetShardIterator(params) {
      const { log } = findStream(params.StreamArn);
      const shard = findShard(log, params.ShardId, params.StreamArn);
      const type = params.ShardIteratorType;
      let next;
      switch (type) {
        case 'TRIM_HORIZON':
          next = shard.trimmedThrough + 1n > shard.start ? shard.trimmedThrough + 1n : shard.start;
          break;
        case 'LATEST':
          next = shard.end !== null ? shard.end + 1n : nextSequence;
          break;
        case 'AT_SEQUENCE_NUMBER':
        case 'AFTER_SEQUENCE_NUMBER': {
          const seq = parseSequence(params.SequenceNumber, 'SequenceNumber');
          next = type === 'AT_SEQUENCE_NUMBER' ? seq : seq + 1n;
          if (next <= shard.trimmedThrough) {
            throw trimmed(`Attempted to access a sequence number ${params.SequenceNumber} that is beyond the trim horizon of shard ${shard.id}`);
          }
          if (seq < shard.start || (shard.end !== null && seq > shard.end)) {
            throw validation(`Invalid SequenceNumber ${params.SequenceNumber} for shard ${shard.id}`);
          }
          break;
        }
        default:
          throw validation(`1 validation error detected: Value '${type}' at 'shardIteratorType' failed to satisfy constraint: Member must satisfy enum value set: [AFTER_SEQUENCE_NUMBER, LATEST, AT_SEQUENCE_NUMBER, TRIM_HORIZON]`);
      }
      return { ShardIterator: encodeIterator({ arn: params.StreamArn, shard: shard.id, next: next.toString() }) };
    },
    GetRecords(params) {
      if (typeof params.ShardIterator !== 'string' || !params.ShardIterator) throw validation('1 validation error detected: Value null at \'shardIterator\' failed to satisfy constraint: Member must not be null');
      const limit = limitOf(params.Limit, 1000);
      const state = decodeIterator(params.ShardIterator);
      const { log } = findStream(state.arn);
      const shard = findShard(log, state.shard, state.arn);
      let next = BigInt(state.next);
      if (next <= shard.trimmedThrough) throw trimmed(`The iterator of shard ${shard.id} points beyond the trim horizon`);
      const batch = shard.records.filter((r) => r.seq >= next).slice(0, limit);
      if (batch.length) next = batch.at(-1).seq + 1n;
      const done = shard.end !== null && next > shard.end;
      return {
        Records: batch.map((r) => r.record),
        ...(!done && { NextShardIterator: encodeIterator({ arn: state.arn, shard: shard.id, next: next.toString() }) }),
      };
    },
  };

  async function handle(ctx) {
    const operation = operations[ctx.operation];
    if (!operation) throw new AwsError('UnknownOperationException', `Unknown operation ${ctx.operation}`, { status: 400 });
    const body = Buffer.from(JSON.stringify(operation(ctx.params ?? {})));
    const { res } = ctx;
    if (res.writableEnded || res.destroyed) return;
    res.statusCode = 200;
    res.setHeader('content-type', 'application/x-amz-json-1.0');
    res.setHeader('x-amzn-requestid', randomUUID());
    res.setHeader('content-length', body.length);
    res.end(body);
  }

  // GET /_local/streams: settings and shards; PUT {"recordsPerShard": N}; POST {"trim": TABLE} or
  // {"rollover": TABLE}.
  function admin(method, input) {
    const tableLog = (name) => {
      if (typeof name !== 'string' || !logOf(name)) throw new BadRequest(`no table with a stream: ${JSON.stringify(name)}`);
      return logOf(name);
    };
    if (method === 'GET') {
      const tables = {};
      for (const name of tableNames()) {
        const log = logOf(name);
        if (!log) continue;
        tables[name] = {
          streamArn: arnOf(name, log.label),
          shards: log.shards.map((s) => ({ ...describeShard(s), records: s.records.length, trimmedThrough: s.trimmedThrough ? sequenceText(s.trimmedThrough) : null })),
        };
      }
      return { recordsPerShard, tables };
    }
    if (method === 'PUT') {
      const n = input?.recordsPerShard;
      if (!Number.isInteger(n) || n < 1) throw new BadRequest('"recordsPerShard" must be a positive integer');
      recordsPerShard = n;
      return { recordsPerShard };
    }
    if (method === 'POST') {
      if (input?.trim !== undefined) trim(tableLog(input.trim));
      else if (input?.rollover !== undefined) rollover(tableLog(input.rollover));
      else throw new BadRequest('expected {"trim": TABLE} or {"rollover": TABLE}');
      return {};
    }
    return undefined;
  }

  return { record, handle, admin };
}
