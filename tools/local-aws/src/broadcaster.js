// Broadcasts of secret changes. In AWS a component outside brimhaven publishes every change of an
// environment's main table on that environment's SNS topic; here the stack plays that part, so
// that update listening can be tried and tested end to end through fauxqs's real SNS-to-SQS
// fan-out.
//
// After a successful write to a main table (PutItem, UpdateItem, BatchWriteItem) that leaves the
// item with an "updated_at" different from the one it had before, and whose item does not have
// "do_not_broadcast" true, the stack publishes on the environment's topic the message
// {"Name":{"S":"<name>"},"UpdatedAt":{"S":"<updated_at>"}}. A deleted item is not broadcast.
// `start --no-broadcasts` (or PUT /_local/broadcasts) switches this off, so that a relay reading
// the table's stream is the only publisher.
//
// The same serialised writes feed the tables' streams (backends/streams.js): every main-table
// write's before and after images, deletes included, become stream records.
import { LOCAL_ACCOUNT, LOCAL_ENVIRONMENT, REGION } from './settings.js';
import { relay } from './backends/forward.js';
import { BadRequest } from './admin.js';
import { createStreams, STREAMS_TARGET_PREFIX } from './backends/streams.js';


const WRITES = new Set(['PutItem', 'UpdateItem', 'DeleteItem', 'BatchWriteItem']);
const SIGNING_DATE = '20200101T000000Z';

// The embedded emulators read the region from the credential scope and check no signature.
function internalHeaders(service, extra) {
  return {
    authorization: `AWS4-HMAC-SHA256 Credential=AKIDLOCALUSER/${SIGNING_DATE.slice(0, 8)}/${REGION}/${service}/aws4_request, SignedHeaders=host;x-amz-date, Signature=0`,
    'x-amz-date': SIGNING_DATE,
    host: 'localhost',
    ...extra,
  };
}

// Main table name → topic ARN, for the environments the stack seeds.
export function mainTableTopics() {
  return new Map(
    [LOCAL_ENVIRONMENT, 'production'].map((env) => [`brimhaven-${env}`, `arn:aws:sns:${REGION}:${LOCAL_ACCOUNT}:brimhaven-${env}`]),
  );
}

// The names a write touches in `table`: the "name" of every written item or key.
function writtenNames(operation, params, table) {
  if (operation === 'PutItem') return [params.Item?.name?.S];
  if (operation === 'UpdateItem' || operation === 'DeleteItem') return [params.Key?.name?.S];
  const requests = params.RequestItems?.[table] ?? [];
  return requests.map((r) => r.PutRequest?.Item?.name?.S ?? r.DeleteRequest?.Key?.name?.S);
}

function tablesOf(operation, params) {
  if (operation === 'BatchWriteItem') return Object.keys(params.RequestItems ?? {});
  return [params.TableName];
}

// `next` serves the requests that are no main-table writes (default: `dynamo` itself).
export function createBroadcaster({ dynamo, fauxqs, next = dynamo, topics = mainTableTopics(), enabled: initiallyEnabled = true }) {
  let enabled = initiallyEnabled;
  const streams = createStreams({ streamOf: (table) => dynamo.streamOf(table), tableNames: () => dynamo.streamTables() });
  // Main tables: those with a topic, and any other table whose stream is on.
  const watched = (table) => topics.has(table) || dynamo.streamOf(table) !== null;
  const published = [];
  // Main-table writes run one at a time, so that each one's before and after images are its own.
  let turn = Promise.resolve();

  async function getItem(table, name) {
    const params = { TableName: table, Key: { name: { S: name } }, ConsistentRead: true };
    const answer = await dynamo.call({
      operation: 'GetItem',
      params,
      method: 'POST',
      rawUrl: '/',
      headers: internalHeaders('dynamodb', { 'content-type': 'application/x-amz-json-1.0', 'x-amz-target': 'DynamoDB_20120810.GetItem' }),
      body: Buffer.from(JSON.stringify(params)),
    });
    if (answer.status !== 200) return null;
    return JSON.parse(answer.body.toString('utf8')).Item ?? null;
  }

  async function publish(topicArn, message, subject) {
    const form = new URLSearchParams({ Action: 'Publish', Version: '2010-03-31', TopicArn: topicArn, Message: message });
    if (subject !== undefined) form.set('Subject', subject);
    const answer = await fauxqs.call({
      method: 'POST',
      rawUrl: '/',
      headers: internalHeaders('sns', { 'content-type': 'application/x-www-form-urlencoded' }),
      body: Buffer.from(form.toString()),
    });
    const text = answer.body.toString('utf8');
    if (answer.status !== 200) throw new Error(`publishing to ${topicArn} failed: HTTP ${answer.status}: ${text}`);
    const entry = { topicArn, message, time: new Date().toISOString() };
    published.push(entry);
    return { ...entry, messageId: /<MessageId>([^<]+)<\/MessageId>/.exec(text)?.[1] ?? null };
  }

  async function writeAndBroadcast(ctx) {
    const targets = tablesOf(ctx.operation, ctx.params ?? {})
      .filter(watched)
      .flatMap((table) => writtenNames(ctx.operation, ctx.params, table).filter((n) => typeof n === 'string').map((name) => ({ table, name })));
    const before = await Promise.all(targets.map(({ table, name }) => getItem(table, name)));
    const answer = await dynamo.call(ctx);
    // Broadcast before answering, so that a caller who sees its write done finds the update in
    // the subscribed queues.
    if (answer.status === 200) {
      for (const [i, { table, name }] of targets.entries()) {
        const after = await getItem(table, name);
        const stream = dynamo.streamOf(table);
        if (stream) streams.record(table, stream.keys ?? ['name'], before[i], after);
        if (!enabled || !topics.has(table)) continue;
        const updatedAt = after?.updated_at?.N;
        if (updatedAt === undefined || updatedAt === before[i]?.updated_at?.N) continue;
        if (after.do_not_broadcast?.BOOL === true) continue;
        try {
          await publish(topics.get(table), JSON.stringify({ Name: { S: name }, UpdatedAt: { S: updatedAt } }));
        } catch (err) {
          process.stderr.write(`local-aws: broadcast of ${name}: ${err.message}\n`);
        }
      }
    }
    relay(ctx, answer);
  }

  // Admin resources: GET/PUT/DELETE /_local/broadcasts, POST /_local/publish. Each answers
  // [status, value]; an undefined value means the method is not allowed.
  const answer = (value) => [value === undefined ? 405 : 200, value];
  const handlers = {
    streams: (method, input) => streams.admin(method, input),
    broadcasts(method, input) {
      if (method === 'GET') return { enabled, published };
      if (method === 'PUT') {
        if (typeof input?.enabled !== 'boolean') throw new BadRequest('"enabled" must be true or false');
        enabled = input.enabled;
        return { enabled };
      }
      if (method === 'DELETE') {
        published.length = 0;
        return {};
      }
      return undefined;
    },
    async publish(method, input) {
      if (method !== 'POST') return undefined;
      const { topicArn, message, subject } = input ?? {};
      if (typeof topicArn !== 'string' || !topicArn) throw new BadRequest('"topicArn" must be a non-empty string');
      if (typeof message !== 'string' || !message) throw new BadRequest('"message" must be a non-empty string');
      if (subject !== undefined && typeof subject !== 'string') throw new BadRequest('"subject" must be a string when given');
      try {
        return await publish(topicArn, message, subject);
      } catch (err) {
        throw new BadRequest(err.message);
      }
    },
  };

  const admin = {};
  for (const [name, handler] of Object.entries(handlers)) {
    admin[name] = async (method, body) => {
      let input = null;
      if (body.length) {
        try {
          input = JSON.parse(body.toString('utf8'));
        } catch (err) {
          throw new BadRequest(`body is not valid JSON: ${err.message}`);
        }
      }
      return answer(await handler(method, input));
    };
  }

  return {
    admin,
    // Broadcasts the writes of `table` on `topicArn` from now on (a further environment's).
    addTopic(table, topicArn) {
      topics.set(table, topicArn);
    },
    // The DynamoDB handler with broadcasts.
    handler: {
      async handle(ctx) {
        if ((ctx.headers['x-amz-target'] ?? '').startsWith(`${STREAMS_TARGET_PREFIX}.`)) return streams.handle(ctx);
        if (!WRITES.has(ctx.operation) || !tablesOf(ctx.operation, ctx.params ?? {}).some(watched)) {
          return next.handle(ctx);
        }
        const mine = turn.then(() => writeAndBroadcast(ctx));
        turn = mine.catch(() => {});
        return mine;
      },
    },
  };
}
