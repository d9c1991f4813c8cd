// Reads and writes the stack's DynamoDB with the AWS JS SDK, independently of the C++ client.
//   node dynamodb.cjs put TABLE '<items as a JSON list in attribute-value form>'
//   node dynamodb.cjs describe TABLE...   prints the Table of each DescribeTable as a JSON list
// Endpoint and credentials come from the AWS_* environment variables of the local stack.
'use strict';
const path = require('node:path');
const { createRequire } = require('node:module');

const stackRequire = createRequire(
  path.resolve(__dirname, '../../../tools/local-aws/package.json'));
const {
  DynamoDBClient, BatchWriteItemCommand, DescribeTableCommand,
} = stackRequire('@aws-sdk/client-dynamodb');

async function main() {
  const [command, ...args] = process.argv.slice(2);
  const dynamo = new DynamoDBClient({
    region: process.env.AWS_REGION, endpoint: process.env.AWS_ENDPOINT_URL,
  });
  if (command === 'put') {
    const [table, items] = args;
    const all = JSON.parse(items);
    for (let i = 0; i < all.length; i += 25) {
      let request = { [table]: all.slice(i, i + 25).map((Item) => ({ PutRequest: { Item } })) };
      while (request && Object.keys(request).length) {
        request = (await dynamo.send(new BatchWriteItemCommand({ RequestItems: request })))
          .UnprocessedItems;
      }
    }
    process.stdout.write('{}\n');
  } else if (command === 'describe') {
    const tables = [];
    for (const TableName of args) {
      tables.push((await dynamo.send(new DescribeTableCommand({ TableName }))).Table);
    }
    process.stdout.write(JSON.stringify(tables) + '\n');
  } else {
    throw new Error(`unknown command ${command}`);
  }
}

main().catch((err) => {
  process.stderr.write(`dynamodb.cjs: ${err.stack || err}\n`);
  process.exit(1);
});
