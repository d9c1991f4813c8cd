// Prints one DynamoDB item as JSON (attribute-value form), or null: node get_item.cjs TABLE KEY
'use strict';
const path = require('node:path');
const { createRequire } = require('node:module');

const stackRequire = createRequire(
  path.resolve(__dirname, '../../../tools/local-aws/package.json'));
const { DynamoDBClient, GetItemCommand } = stackRequire('@aws-sdk/client-dynamodb');

async function main() {
  const [table, key] = process.argv.slice(2);
  const dynamo = new DynamoDBClient({
    region: process.env.AWS_REGION, endpoint: process.env.AWS_ENDPOINT_URL,
  });
  const answer = await dynamo.send(new GetItemCommand({
    TableName: table, Key: JSON.parse(key), ConsistentRead: true,
  }));
  process.stdout.write(JSON.stringify(answer.Item ?? null) + '\n');
}

main().catch((err) => {
  process.stderr.write(`get_item: ${err.stack || err}\n`);
  process.exit(1);
});
