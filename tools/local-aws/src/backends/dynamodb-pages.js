// Small DynamoDB pages on demand. DynamoDB ends a Scan or Query page at 1 MB and a ListTables
// page at 100 names, far more than a test wants to store to see paging. A limit set through the
// admin API (`/_local/dynamodb-pages`) lowers the `Limit` of each such request that asks for
// more (or for no limit), so answers come in pages of that size with LastEvaluatedKey /
// LastEvaluatedTableName as DynamoDB sends them. The recorded request keeps what the client sent.
import { BadRequest, parseJson } from '../admin.js';

export const PAGED_OPERATIONS = ['Scan', 'Query', 'ListTables'];

// {"Scan": n, "Query": n, "ListTables": n}, each optional; null or absent: no limit.
export function parsePageLimits(input) {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) throw new BadRequest('body must be a JSON object');
  const limits = {};
  for (const [operation, value] of Object.entries(input)) {
    if (!PAGED_OPERATIONS.includes(operation)) throw new BadRequest(`"${operation}" is not one of ${PAGED_OPERATIONS.join(', ')}`);
    if (value === null) continue;
    if (!Number.isInteger(value) || value < 1) throw new BadRequest(`"${operation}" must be a positive integer or null`);
    limits[operation] = value;
  }
  return limits;
}

// The admin resource: GET the limits, PUT new ones (replacing all), DELETE them.
export function pageLimitsResource(records) {
  return (method, body) => {
    if (method === 'GET') return [200, records.dynamodbPageLimits];
    if (method === 'PUT') {
      records.dynamodbPageLimits = parsePageLimits(parseJson(body));
      return [200, records.dynamodbPageLimits];
    }
    if (method === 'DELETE') {
      records.dynamodbPageLimits = {};
      return [200, {}];
    }
    return [405, null];
  };
}

// The DynamoDB handler with the limits applied.
export function withPageLimits(dynamo, records) {
  return {
    ...dynamo,
    async handle(ctx) {
      const limit = records.dynamodbPageLimits[ctx.operation];
      const asked = ctx.params?.Limit;
      if (limit === undefined || (Number.isInteger(asked) && asked <= limit)) return dynamo.handle(ctx);
      const params = { ...ctx.params, Limit: limit };
      return dynamo.handle({ ...ctx, params, body: Buffer.from(JSON.stringify(params)) });
    },
  };
}
