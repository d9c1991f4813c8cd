// DynamoDB refuses an item whose secondary index key attribute is an empty string or binary
// ("A value specified for a secondary index key is not supported"); dynalite lets it through and
// indexes it. This layer learns each table's index keys from DescribeTable (kept until the table
// is created, updated or deleted again) and refuses such items in PutItem, BatchWriteItem and UpdateItem as
// DynamoDB does, before they reach dynalite. An index key of another type (NULL, say) dynalite
// already refuses itself.
import { AwsError } from '../errors.js';

const TABLE_CHANGES = new Set(['CreateTable', 'UpdateTable', 'DeleteTable']);

function validation(message) {
  return new AwsError('ValidationException', message, { status: 400, jsonType: 'com.amazon.coral.validate#ValidationException' });
}

function internalCall(operation, params) {
  return {
    operation,
    params,
    method: 'POST',
    rawUrl: '/',
    headers: {
      'content-type': 'application/x-amz-json-1.0',
      'x-amz-target': `DynamoDB_20120810.${operation}`,
      authorization: 'AWS4-HMAC-SHA256 Credential=AKIDLOCALUSER/20240101/us-west-2/dynamodb/aws4_request, SignedHeaders=host, Signature=0',
      'x-amz-date': '20240101T000000Z',
    },
    body: Buffer.from(JSON.stringify(params)),
  };
}

// [{indexName, attribute}] of every secondary index key of a description.
function indexKeysOf(table) {
  const keys = [];
  for (const index of [...(table.GlobalSecondaryIndexes ?? []), ...(table.LocalSecondaryIndexes ?? [])]) {
    for (const { AttributeName } of index.KeySchema ?? []) keys.push({ indexName: index.IndexName, attribute: AttributeName });
  }
  return keys;
}

function emptyIndexKey(item, keys) {
  for (const { indexName, attribute } of keys) {
    const value = item?.[attribute];
    if (value && (value.S === '' || value.B === '')) {
      return validation(
        'One or more parameter values are not valid. A value specified for a secondary index key is not supported. ' +
          `The AttributeValue for a key attribute cannot contain an empty ${value.S === '' ? 'string' : 'binary'} value. ` +
          `IndexName: ${indexName}, IndexKey: ${attribute}`,
      );
    }
  }
  return null;
}

// The attributes an UpdateItem sets straight to a placeholder's value ("SET #a = :v, b = :w"):
// the only way an update gives an attribute an empty value.
function assignedValues({ UpdateExpression: expression, ExpressionAttributeNames: names = {}, ExpressionAttributeValues: values = {} }) {
  const assigned = {};
  if (typeof expression !== 'string') return assigned;
  for (const [, path, placeholder] of expression.matchAll(/([#\w]+)\s*=\s*(:\w+)/g)) {
    const attribute = path.startsWith('#') ? names[path] : path;
    if (attribute !== undefined && values[placeholder] !== undefined) assigned[attribute] = values[placeholder];
  }
  return assigned;
}

// `dynamo`: { call(ctx) } answering internal requests; `next`: the handler requests go on to.
export function withIndexKeyChecks(dynamo, next) {
  const known = new Map(); // table name -> index keys

  async function indexKeys(tableName) {
    if (typeof tableName !== 'string') return [];
    if (known.has(tableName)) return known.get(tableName);
    const answer = await dynamo.call(internalCall('DescribeTable', { TableName: tableName }));
    // An unknown table is dynalite's to refuse.
    if (answer.status !== 200) return [];
    const keys = indexKeysOf(JSON.parse(answer.body.toString('utf8')).Table ?? {});
    known.set(tableName, keys);
    return keys;
  }

  async function refusal(operation, params) {
    if (operation === 'PutItem') return emptyIndexKey(params.Item, await indexKeys(params.TableName));
    if (operation === 'UpdateItem') return emptyIndexKey(assignedValues(params), await indexKeys(params.TableName));
    if (operation === 'BatchWriteItem') {
      for (const [tableName, requests] of Object.entries(params.RequestItems ?? {})) {
        if (!Array.isArray(requests)) continue;
        const keys = await indexKeys(tableName);
        for (const request of requests) {
          const err = emptyIndexKey(request?.PutRequest?.Item, keys);
          if (err) return err;
        }
      }
    }
    return null;
  }

  return {
    ...next,
    async handle(ctx) {
      if (TABLE_CHANGES.has(ctx.operation)) known.delete(ctx.params?.TableName);
      const err = ctx.params ? await refusal(ctx.operation, ctx.params) : null;
      if (err) throw err;
      return next.handle(ctx);
    },
  };
}
