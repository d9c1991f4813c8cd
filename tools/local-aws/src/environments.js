// Further environments on demand (`POST /_local/environments`): a configuration document in S3
// like the local one, naming tables brimhaven-<name> and a key of the stack, with none, some or
// all of those tables created, and its SNS topic. With "broadcasts": true the stack publishes the
// writes of its main table on that topic itself, as it does the seeded environments'; otherwise
// the topic waits for a relay. Tests use them for what the seeded environments cannot show: an
// environment without tables, or one whose key is disabled.
import { BadRequest, parseJson } from './admin.js';
import { CONFIG_BUCKET, LOCAL_ENVIRONMENT, REGION } from './settings.js';
import { SEED_DATE, seedAuthorization, tableDefinitions, localEnvironmentDocument } from './seed.js';

const TABLE_KINDS = ['main', 'namespaces', 'audit'];  // the order of tableDefinitions
const RESERVED = new Set([LOCAL_ENVIRONMENT, 'production']);

function parseEnvironment(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new BadRequest('body must be a JSON object');
  const { name, keyId = 'alias/brimhaven-local', tables = [], broadcasts = false } = input;
  // The name becomes part of an S3 key and of table names: keep it to what both accept.
  if (typeof name !== 'string' || !/^[A-Za-z0-9_.-]{1,64}$/.test(name) || name.startsWith('.')) {
    throw new BadRequest('"name" must be 1-64 letters, digits, "_", "-" or "." (not first)');
  }
  if (RESERVED.has(name)) throw new BadRequest(`"${name}" is a seeded environment`);
  if (typeof keyId !== 'string' || !keyId) throw new BadRequest('"keyId" must be a non-empty string');
  if (!Array.isArray(tables) || tables.some((t) => !TABLE_KINDS.includes(t))) {
    throw new BadRequest(`"tables" must be a list of ${TABLE_KINDS.join(', ')}`);
  }
  if (typeof broadcasts !== 'boolean') throw new BadRequest('"broadcasts" must be true or false');
  return { name, keyId, tables, broadcasts };
}

export function environmentsResource({ keyRing, dynamo, fauxqs, broadcaster, host, inventoryEndpoint }) {
  const headers = (service, contentType) => ({ host: host(), 'content-type': contentType, authorization: seedAuthorization(service), 'x-amz-date': SEED_DATE });

  async function dynamoCall(operation, params) {
    const answer = await dynamo.call({
      operation,
      params,
      method: 'POST',
      rawUrl: '/',
      headers: { ...headers('dynamodb', 'application/x-amz-json-1.0'), 'x-amz-target': `DynamoDB_20120810.${operation}` },
      body: Buffer.from(JSON.stringify(params)),
    });
    const doc = JSON.parse(answer.body.toString('utf8') || '{}');
    if (answer.status !== 200) throw new BadRequest(`${operation} ${params.TableName}: ${doc.message ?? doc.Message ?? answer.status}`);
    return doc;
  }

  async function createTables(definitions) {
    const createTableMs = dynamo.options.createTableMs;
    dynamo.options.createTableMs = 0;
    try {
      for (const definition of definitions) await dynamoCall('CreateTable', definition);
    } finally {
      dynamo.options.createTableMs = createTableMs;
    }
    for (const { TableName } of definitions) {
      while ((await dynamoCall('DescribeTable', { TableName })).Table.TableStatus !== 'ACTIVE') {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    }
  }

  async function add(input) {
    const { name, keyId, tables, broadcasts } = parseEnvironment(input);
    let key;
    try {
      key = keyRing.resolve(keyId, REGION);
    } catch (err) {
      throw new BadRequest(`"keyId": ${err.message}`);
    }
    const definitions = tableDefinitions(`brimhaven-${name}`).filter((_, i) => tables.includes(TABLE_KINDS[i]));
    await createTables(definitions);
    const document = localEnvironmentDocument({ endpoint: inventoryEndpoint(), localKeyArn: key.arn, env: name, keyId });
    const topic = await fauxqs.call({
      method: 'POST',
      rawUrl: '/',
      headers: headers('sns', 'application/x-www-form-urlencoded'),
      body: Buffer.from(`Action=CreateTopic&Name=brimhaven-${name}&Version=2010-03-31`),
    });
    const topicArn = /<TopicArn>([^<]+)<\/TopicArn>/.exec(topic.body.toString('utf8'))?.[1];
    if (topic.status !== 200 || topicArn !== document.topic_arn) {
      throw new Error(`creating topic brimhaven-${name}: HTTP ${topic.status}`);
    }
    if (broadcasts) broadcaster?.addTopic(`brimhaven-${name}`, topicArn);
    const configKey = `brimhaven-configs/${name}.json`;
    const answer = await fauxqs.call({
      method: 'PUT',
      rawUrl: `/${CONFIG_BUCKET}/${configKey}`,
      headers: { ...headers('s3', 'application/json'), 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD' },
      body: Buffer.from(JSON.stringify(document, null, 2) + '\n'),
    });
    if (answer.status !== 200) throw new Error(`writing ${configKey}: HTTP ${answer.status}`);
    return { name, configKey, document, topicArn, tables: definitions.map((d) => d.TableName) };
  }

  return async (method, body) => {
    if (method !== 'POST') return [405, null];
    return [200, await add(parseJson(body))];
  };
}
