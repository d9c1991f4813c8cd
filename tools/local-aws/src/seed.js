// The resources every start creates: KMS keys, SNS topics, the tables of the "local" and
// "production" environments, and the local environment's configuration document in S3.
import { LOCAL_ACCOUNT, REGION, KEY_IDS, CONFIG_BUCKET, LOCAL_ENVIRONMENT } from './settings.js';

export const SEED_DATE = '20200101T000000Z';

export function seedAuthorization(service) {
  // The embedded emulators read the region from the credential scope; they check no signature.
  return `AWS4-HMAC-SHA256 Credential=AKIDLOCALUSER/${SEED_DATE.slice(0, 8)}/${REGION}/${service}/aws4_request, SignedHeaders=host;x-amz-date, Signature=0`;
}

export function tableDefinitions(tableName) {
  const throughput = { ReadCapacityUnits: 1, WriteCapacityUnits: 1 };
  return [
    {
      TableName: tableName,
      AttributeDefinitions: [
        { AttributeName: 'name', AttributeType: 'S' },
        { AttributeName: 'namespace', AttributeType: 'S' },
      ],
      KeySchema: [{ AttributeName: 'name', KeyType: 'HASH' }],
      GlobalSecondaryIndexes: [
        {
          IndexName: 'namespace_name',
          KeySchema: [
            { AttributeName: 'namespace', KeyType: 'HASH' },
            { AttributeName: 'name', KeyType: 'RANGE' },
          ],
          Projection: { ProjectionType: 'ALL' },
          ProvisionedThroughput: throughput,
        },
      ],
      ProvisionedThroughput: throughput,
      StreamSpecification: { StreamEnabled: true, StreamViewType: 'NEW_AND_OLD_IMAGES' },
    },
    {
      TableName: `${tableName}_namespaces`,
      AttributeDefinitions: [{ AttributeName: 'namespace', AttributeType: 'S' }],
      KeySchema: [{ AttributeName: 'namespace', KeyType: 'HASH' }],
      ProvisionedThroughput: throughput,
    },
    {
      TableName: `${tableName}_audit`,
      AttributeDefinitions: [
        { AttributeName: 'name', AttributeType: 'S' },
        { AttributeName: 'namespace', AttributeType: 'S' },
        { AttributeName: 'updated_at', AttributeType: 'N' },
      ],
      KeySchema: [
        { AttributeName: 'name', KeyType: 'HASH' },
        { AttributeName: 'updated_at', KeyType: 'RANGE' },
      ],
      GlobalSecondaryIndexes: [
        {
          IndexName: 'namespace_name',
          KeySchema: [
            { AttributeName: 'namespace', KeyType: 'HASH' },
            { AttributeName: 'name', KeyType: 'RANGE' },
          ],
          Projection: { ProjectionType: 'INCLUDE', NonKeyAttributes: ['updated_at'] },
          ProvisionedThroughput: throughput,
        },
      ],
      ProvisionedThroughput: throughput,
    },
  ];
}

// The configuration document of an environment served by the stack (by default `local`): tables
// brimhaven-<env>, the given key, the stack's own inventory endpoint.
export function localEnvironmentDocument({ endpoint, localKeyArn, env = LOCAL_ENVIRONMENT, keyId = `alias/brimhaven-${env}` }) {
  const table = `brimhaven-${env}`;
  const tableArn = (name) => `arn:aws:dynamodb:${REGION}:${LOCAL_ACCOUNT}:table/${name}`;
  const iam = (resource) => `arn:aws:iam::${LOCAL_ACCOUNT}:${resource}`;
  return {
    environment: env,
    aws_region: REGION,
    table_name: table,
    key_id: keyId,
    role_arn: iam(`role/brimhaven-apiserver-${env}`),
    topic_arn: `arn:aws:sns:${REGION}:${LOCAL_ACCOUNT}:brimhaven-${env}`,
    aux_policy_arn: iam(`policy/brimhaven/${env}/aux_policy/brimhaven-agent-${env}-aux`),
    rw_aux_policy_arn: iam(`policy/brimhaven/${env}/aux_policy/brimhaven-agent-${env}-rw-aux`),
    account_id: LOCAL_ACCOUNT,
    inventory_role_arn: iam(`role/inventory-gateway-execute-api-invoke-${env}`),
    inventory_status_url: `${endpoint}/inventory`,
    brimhaven_table_arn: tableArn(table),
    brimhaven_audit_table_arn: tableArn(`${table}_audit`),
    namespaces_table_arn: tableArn(`${table}_namespaces`),
    role_owners_table_name: `${table}_role_owners`,
    cloudwatch_role_arn: iam(`role/brimhaven/aux/brimhaven-cloudwatch-metrics-${env}`),
    inventory_admin_role_arn: '',
    agent_testing_role_arn: '',
    kms_key: { region: REGION, key_arn: localKeyArn },
  };
}

async function expectOk(what, promise) {
  const answer = await promise;
  if (answer.status < 200 || answer.status > 299) {
    throw new Error(`seeding failed: ${what}: HTTP ${answer.status}: ${answer.body.toString('utf8')}`);
  }
  return answer;
}

export async function seed({ endpoint, inventoryEndpoint = endpoint, host, deployment, keyRing, dynamo, fauxqs }) {
  const localKey = keyRing.addKey({ id: KEY_IDS.local, account: LOCAL_ACCOUNT, region: REGION, alias: 'alias/brimhaven-local', description: 'brimhaven local' });
  const disabledKey = keyRing.addKey({ id: KEY_IDS.disabled, account: LOCAL_ACCOUNT, region: REGION, alias: 'alias/brimhaven-disabled', enabled: false, description: 'disabled key for failure tests' });
  const productionKey = keyRing.addKey({
    id: deployment.production_kms_key_id,
    account: deployment.production_account_id,
    region: REGION,
    alias: 'alias/brimhaven-production',
    description: 'brimhaven production',
  });

  const topics = [];
  for (const env of [LOCAL_ENVIRONMENT, 'production']) {
    const answer = await expectOk(
      `topic brimhaven-${env}`,
      fauxqs.call({
        method: 'POST',
        rawUrl: '/',
        headers: { host, 'content-type': 'application/x-www-form-urlencoded', authorization: seedAuthorization('sns'), 'x-amz-date': SEED_DATE },
        body: Buffer.from(`Action=CreateTopic&Name=brimhaven-${env}&Version=2010-03-31`),
      }),
    );
    topics.push(/<TopicArn>([^<]+)<\/TopicArn>/.exec(answer.body.toString('utf8'))[1]);
  }

  const tables = [];
  const dynamoCall = (operation, params) =>
    dynamo.call({
      operation,
      params,
      method: 'POST',
      rawUrl: '/',
      headers: {
        host,
        'content-type': 'application/x-amz-json-1.0',
        'x-amz-target': `DynamoDB_20120810.${operation}`,
        authorization: seedAuthorization('dynamodb'),
        'x-amz-date': SEED_DATE,
      },
      body: Buffer.from(JSON.stringify(params)),
    });
  const createTableMs = dynamo.options.createTableMs;
  dynamo.options.createTableMs = 0;
  try {
    for (const env of [LOCAL_ENVIRONMENT, 'production']) {
      for (const definition of tableDefinitions(`brimhaven-${env}`)) {
        const created = await dynamoCall('CreateTable', definition);
        // A stack started with --data finds its tables from before.
        if (!/ResourceInUseException/.test(created.body.toString('utf8'))) await expectOk(`table ${definition.TableName}`, created);
        tables.push(definition.TableName);
      }
    }
    for (const name of tables) {
      for (;;) {
        const answer = await expectOk(`table ${name}`, dynamoCall('DescribeTable', { TableName: name }));
        const table = JSON.parse(answer.body.toString('utf8')).Table;
        if (table.TableStatus === 'ACTIVE' && (table.GlobalSecondaryIndexes ?? []).every((i) => i.IndexStatus === 'ACTIVE')) break;
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    }
  } finally {
    dynamo.options.createTableMs = createTableMs;
  }

  const s3 = (method, path, body, contentType) =>
    fauxqs.call({
      method,
      rawUrl: path,
      headers: { host, 'content-type': contentType, authorization: seedAuthorization('s3'), 'x-amz-date': SEED_DATE, 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD' },
      body,
    });
  await expectOk(`bucket ${CONFIG_BUCKET}`, s3('PUT', `/${CONFIG_BUCKET}`, Buffer.alloc(0), 'application/xml'));
  const document = localEnvironmentDocument({ endpoint: inventoryEndpoint, localKeyArn: localKey.arn });
  const configKey = `brimhaven-configs/${LOCAL_ENVIRONMENT}.json`;
  await expectOk(`object ${configKey}`, s3('PUT', `/${CONFIG_BUCKET}/${configKey}`, Buffer.from(JSON.stringify(document, null, 2) + '\n'), 'application/json'));

  return {
    kmsKeys: [localKey, disabledKey, productionKey].map((key) => ({
      arn: key.arn,
      alias: [...keyRing.aliases.values()].find((a) => a.keyId === key.id)?.name ?? null,
      enabled: key.enabled,
    })),
    topics,
    tables,
    bucket: CONFIG_BUCKET,
    configKeys: [configKey],
    localEnvironment: document,
  };
}
