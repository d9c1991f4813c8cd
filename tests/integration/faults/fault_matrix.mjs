// The fault matrix: every request that each command of the tool sends, in the order the local
// stack records for a clean run, under each fault kind, applied once and applied persistently.
//
//   node fault_matrix.mjs --brimhaven PATH [--jobs N] [--only COMMAND] [--kinds K,K] [--verbose]
//
// A fault applied once must be absorbed by the retries: same status, output and stored data as
// the clean run. A persistent fault must end the command within a bounded time with the message
// the write order and error texts of the tool imply, and leave exactly the partial state that the
// order of the writes implies: the writes before the failed request done, none after it. Stored
// data is read back with the AWS SDK for JavaScript from the stack, not through the tool.
//
// Cases run in parallel; each worker signs with its own credentials (issued by the stack's STS),
// and its fault rules match only requests made with them or with roles they assumed.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const stackRequire = createRequire(path.join(root, 'tools/local-aws/package.json'));
const { DynamoDBClient, PutItemCommand, QueryCommand, GetItemCommand } = stackRequire('@aws-sdk/client-dynamodb');
const { KMSClient, GenerateDataKeyCommand } = stackRequire('@aws-sdk/client-kms');
const { STSClient, AssumeRoleCommand } = stackRequire('@aws-sdk/client-sts');

const options = parseArgs(process.argv.slice(2));

const MAIN = 'brimhaven-local';
const AUDIT = `${MAIN}_audit`;
const NAMESPACES = `${MAIN}_namespaces`;
const KEY_ALIAS = 'alias/brimhaven-local';
const V1 = 1500000001;
const V2 = 1500000002;
const PLAINTEXTS = { [V1]: 'first value', [V2]: 'second value' };
const SEEDER = 'arn:aws:iam::000000000000:user/seeder';
const UNKNOWN_USER = 'unknown-user-arn';

// Client settings the tool honours, so that a persistent fault ends quickly: one retry, and a
// read timeout of one second. A delayed answer waits twelve, well past that (and past the few
// seconds late that earlier transports noticed a stall).
// BRIMHAVEN_NO_CACHE: every run sends each of its requests, whatever an earlier run kept on disk.
const TOOL_ENV = { AWS_MAX_ATTEMPTS: '2', AWS_RETRY_MODE: 'standard', AWS_READ_TIMEOUT: '1', AWS_CONNECT_TIMEOUT: '2', BRIMHAVEN_NO_CACHE: '1' };
const DELAY_MS = 12000;
// A persistent fault may cost each request its attempts, timeouts and backoff; a command that
// takes longer than this is reported as hung.
const BOUND_MS = 45000;

const FAULT_KINDS = options.kinds ?? ['throttle', '500', '503', 'drop', 'delay'];

// The eight commands; `seed` is what exists before the command runs. `decrypting` commands read
// the secret with the manager's Get, which puts its read and decryption errors in sentences.
const COMMANDS = [
  { name: 'get', seed: 'two-versions', decrypting: true, args: (c) => ['get', c.name] },
  { name: 'get-versions', seed: 'two-versions', args: (c) => ['get-versions', c.name] },
  { name: 'get-encrypted', seed: 'two-versions', args: (c) => ['get-encrypted', c.name] },
  { name: 'put', seed: 'two-versions', args: (c) => ['put', c.name, 'put value'] },
  { name: 'create', seed: 'nothing', args: (c) => ['create', c.name, 'created value'] },
  { name: 'update', seed: 'two-versions', args: (c) => ['update', c.name, 'updated value'] },
  { name: 'revert', seed: 'two-versions', decrypting: true, args: (c) => ['revert', c.name, String(V1)] },
  { name: 'copy', seed: 'two-versions', decrypting: true, args: (c) => ['copy', c.name, c.dest] },
].filter((command) => !options.only || command.name === options.only);

function parseArgs(argv) {
  const out = { jobs: 8, verbose: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--brimhaven') out.brimhaven = argv[++i];
    else if (argv[i] === '--jobs') out.jobs = Number(argv[++i]);
    else if (argv[i] === '--only') out.only = argv[++i];
    else if (argv[i] === '--kinds') out.kinds = argv[++i].split(',');
    else if (argv[i] === '--verbose') out.verbose = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!out.brimhaven) throw new Error('usage: fault_matrix.mjs --brimhaven PATH [--jobs N] [--only COMMAND]');
  return out;
}

// ---- The stack ----

async function startStack() {
  const child = spawn(path.join(root, 'tools/local-aws/start'), ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const env = {};
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`tools/local-aws/start exited with ${code}`)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^export (\w+)=(.*)$/.exec(line);
      if (m) env[m[1]] = m[2];
      if (line === 'ready') resolve();
    });
  });
  const admin = async (method, adminPath, body) => {
    const response = await fetch(`${env.AWS_ENDPOINT_URL}/_local/${adminPath}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`admin ${method} ${adminPath}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return { child, env, admin, stop: () => child.kill('SIGTERM') };
}

function clients(env, credentials) {
  const config = { region: env.AWS_REGION, endpoint: env.AWS_ENDPOINT_URL, credentials, maxAttempts: 3 };
  return { dynamo: new DynamoDBClient(config), kms: new KMSClient(config), sts: new STSClient(config) };
}

// ---- Seeding and reading the tables (independently of the tool) ----

function text(value) {
  return value ? { S: value } : { NULL: true };
}

function namespaceOf(name) {
  const slash = name.indexOf('/');
  return slash < 0 ? name : name.slice(0, slash);
}

// Two versions sealed as the stored format describes (class 4); the main item holds the second
// and a leftover "encrypted_data_keys", so that the clean-up step's effect shows. No namespace
// item, so that the namespace write shows too.
async function seedTwoVersions(aws, name) {
  const sealed = {};
  for (const updatedAt of [V1, V2]) {
    const dataKey = await aws.kms.send(
      new GenerateDataKeyCommand({ KeyId: KEY_ALIAS, KeySpec: 'AES_256', EncryptionContext: { name, updated_at: String(updatedAt) } }),
    );
    const nonce = crypto.randomBytes(12);
    const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.from(dataKey.Plaintext), nonce);
    cipher.setAAD(Buffer.from(dataKey.KeyId, 'utf8'));
    const value = Buffer.concat([nonce, cipher.update(PLAINTEXTS[updatedAt], 'utf8'), cipher.final(), cipher.getAuthTag()]);
    const item = {
      tombstone: { BOOL: false },
      name: { S: name },
      namespace: text(namespaceOf(name)),
      updated_at: { N: String(updatedAt) },
      value: { S: value.toString('base64') },
      key: { S: Buffer.from(dataKey.CiphertextBlob).toString('base64') },
      key_arn: { S: dataKey.KeyId },
      do_not_broadcast: { BOOL: false },
      class: { N: '4' },
      cross_env: { BOOL: false },
      selected_at: { N: '0' },
    };
    sealed[updatedAt] = item;
    const audit = { ...item, action_user: { S: SEEDER }, service_name: { S: 'seeder' }, previous_version: { N: '0' } };
    await aws.dynamo.send(new PutItemCommand({ TableName: AUDIT, Item: audit }));
  }
  await aws.dynamo.send(new PutItemCommand({ TableName: MAIN, Item: { ...sealed[V2], encrypted_data_keys: { S: 'left over' } } }));
  return { [sealed[V1].value.S]: 'SEALED@V1', [sealed[V2].value.S]: 'SEALED@V2', [sealed[V1].key.S]: 'KEY@V1', [sealed[V2].key.S]: 'KEY@V2' };
}

// Everything the tables hold for the case's names: slot -> item.
async function snapshot(aws, names) {
  const slots = {};
  for (const name of names) {
    const main = await aws.dynamo.send(new QueryCommand({ TableName: MAIN, KeyConditionExpression: '#n = :n', ExpressionAttributeNames: { '#n': 'name' }, ExpressionAttributeValues: { ':n': { S: name } }, ConsistentRead: true }));
    for (const item of main.Items) slots[`main|${name}`] = item;
    const audit = await aws.dynamo.send(new QueryCommand({ TableName: AUDIT, KeyConditionExpression: '#n = :n', ExpressionAttributeNames: { '#n': 'name' }, ExpressionAttributeValues: { ':n': { S: name } }, ConsistentRead: true }));
    for (const item of audit.Items) slots[`audit|${name}|${item.updated_at.N}`] = item;
    const ns = await aws.dynamo.send(new GetItemCommand({ TableName: NAMESPACES, Key: { namespace: { S: namespaceOf(name) } }, ConsistentRead: true }));
    if (ns.Item) slots[`ns|${namespaceOf(name)}`] = ns.Item;
  }
  return slots;
}

// ---- Normalising: what differs between two runs of the same case is replaced by tags ----

class Normaliser {
  constructor(c, seeded) {
    this.texts = [
      [c.dest, '<DEST>'],
      [c.name, '<NAME>'],
      [namespaceOf(c.dest), '<DESTNS>'],
      [namespaceOf(c.name), '<NS>'],
      [c.worker.arn, '<USER>'],
    ];
    this.sealed = seeded;
  }

  text(value) {
    let out = value;
    for (const [from, to] of this.texts) out = out.split(from).join(to);
    return out;
  }

  stamp(n) {
    if (n === String(V1)) return 'V1';
    if (n === String(V2)) return 'V2';
    return n === '0' ? '0' : 'NEW';
  }

  attribute(name, value) {
    if (value.N !== undefined && (name === 'updated_at' || name === 'previous_version')) return { N: this.stamp(value.N) };
    if (value.S !== undefined && (name === 'value' || name === 'key')) return { S: this.sealed[value.S] ?? 'SEALED@NEW' };
    if (value.S !== undefined) return { S: this.text(value.S) };
    return value;
  }

  slot(key) {
    const [table, ...rest] = key.split('|');
    if (table === 'audit') return `audit|${this.text(rest[0])}|${this.stamp(rest[1])}`;
    return `${table}|${this.text(rest[0])}`;
  }

  state(slots) {
    const out = {};
    for (const [key, item] of Object.entries(slots)) {
      const normal = {};
      for (const [name, value] of Object.entries(item)) normal[name] = this.attribute(name, value);
      out[this.slot(key)] = normal;
    }
    return out;
  }
}

// ---- The clean run's record: what each request is, and what a failure of it must do ----

const STAMPED_ROLE = (roleArn, part) => typeof roleArn === 'string' && roleArn.includes(part);

// What kind of request a recorded one is, for the expectations below.
function roleOf(request) {
  const { service, operation, params = {} } = request;
  if (service === 'monitoring' || service === 'inventory') return 'background';
  if (service === 'sts' && operation === 'GetCallerIdentity') return 'identity';
  if (service === 'sts' && operation === 'AssumeRole') {
    if (STAMPED_ROLE(params.RoleArn, 'cloudwatch-metrics') || STAMPED_ROLE(params.RoleArn, 'inventory-gateway')) return 'background';
    if (STAMPED_ROLE(params.RoleArn, 'config-read')) return 'environment';
  }
  if (service === 's3') return 'environment';
  if (service === 'dynamodb' && operation === 'Query' && params.ProjectionExpression) return 'stamp-guard';
  if (service === 'dynamodb' || service === 'kms') return 'operation';
  return 'unknown';
}

// The part of a request that a fault rule matches on, beside service and operation.
function selectorOf(request) {
  const params = request.params ?? {};
  if (request.service === 'dynamodb') return { TableName: params.TableName };
  if (request.service === 'sts' && request.operation === 'AssumeRole') return { RoleArn: params.RoleArn };
  return {};
}

function sameTarget(a, b) {
  return a.service === b.service && a.operation === b.operation && isDeepStrictEqual(selectorOf(a), selectorOf(b));
}

const WRITES = new Set(['PutItem', 'UpdateItem', 'DeleteItem']);
const KEYS = { [MAIN]: ['name'], [AUDIT]: ['name', 'updated_at'], [NAMESPACES]: ['namespace'] };

// The slot a write goes to and the attributes it changes ('*': the whole item).
function writeEffect(request, normaliser) {
  const { TableName, Item, Key, UpdateExpression = '', ExpressionAttributeNames = {} } = request.params;
  const key = Item ?? Key;
  const parts = KEYS[TableName].map((k) => key[k].S ?? key[k].N);
  const raw = TableName === MAIN ? `main|${parts[0]}` : TableName === AUDIT ? `audit|${parts[0]}|${parts[1]}` : `ns|${parts[0]}`;
  if (request.operation !== 'UpdateItem') return { slot: normaliser.slot(raw), attributes: '*' };
  const attributes = new Set([...Object.values(ExpressionAttributeNames), ...KEYS[TableName]]);
  const remove = /REMOVE\s+([\w\s,]+)/.exec(UpdateExpression);
  if (remove) for (const name of remove[1].split(',')) attributes.add(name.trim());
  return { slot: normaliser.slot(raw), attributes };
}

// The tables after the writes of the clean run that come before `failed` (an index into the
// record): attribute by attribute, the clean run's value where one of those writes changed it,
// the seeded value elsewhere.
function partialState(before, after, record, failed, normaliser) {
  const state = structuredClone(before);
  for (const request of record.slice(0, failed)) {
    if (request.service !== 'dynamodb' || !WRITES.has(request.operation)) continue;
    const { slot, attributes } = writeEffect(request, normaliser);
    const names = attributes === '*' ? new Set([...Object.keys(before[slot] ?? {}), ...Object.keys(after[slot] ?? {})]) : attributes;
    for (const name of names) {
      const value = after[slot]?.[name];
      if (value === undefined) {
        if (state[slot]) delete state[slot][name];
      } else {
        state[slot] = state[slot] ?? {};
        state[slot][name] = value;
      }
    }
    if (state[slot] && Object.keys(state[slot]).length === 0) delete state[slot];
  }
  return state;
}

function withUnknownUser(state) {
  const out = structuredClone(state);
  for (const item of Object.values(out)) {
    for (const name of ['action_user', 'ActionUser']) if (item[name]?.S === '<USER>') item[name] = { S: UNKNOWN_USER };
  }
  return out;
}

// The error text of a failed request, as a pattern: AWS errors in the SDKs' form, network
// failures and timeouts as the transport reports them.
const AWS_ERRORS = {
  throttle: { dynamodb: ['ProvisionedThroughputExceededException', 400], kms: ['ThrottlingException', 400], sts: ['Throttling', 400], s3: ['SlowDown', 503] },
  500: { dynamodb: ['InternalServerError', 500], kms: ['KMSInternalException', 500], sts: ['InternalFailure', 500], s3: ['InternalError', 500] },
  503: { dynamodb: ['ServiceUnavailableException', 503], kms: ['ServiceUnavailableException', 503], sts: ['ServiceUnavailable', 503], s3: ['ServiceUnavailable', 503] },
};

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function errorPattern(kind, service) {
  if (kind === 'drop') return '[A-Z]+ http://127\\.0\\.0\\.1:\\d+/[^\\n]*: [^\\n]+';
  if (kind === 'delay') return '[A-Z]+ http://127\\.0\\.0\\.1:\\d+/[^\\n]*: Timeout was reached[^\\n]*';
  const [code, status] = AWS_ERRORS[kind][service];
  return `${escape(code)}: [^\\n]*\\n\\tstatus code: ${status}, request id: \\S+`;
}

// What must happen when `record[index]` fails for good.
function persistentExpectation(command, clean, index, kind) {
  const request = clean.record[index];
  const role = roleOf(request);
  const unchanged = { status: 0, out: clean.out, err: clean.err, state: clean.state };
  switch (role) {
    case 'background':
    case 'stamp-guard':
      return unchanged;
    case 'identity':
      return { ...unchanged, state: withUnknownUser(clean.state) };
    case 'environment':
      return { status: 1, out: '', errPattern: `^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d [^\\n]*${errorPattern(kind, request.service)}\\n$`, state: clean.seedState };
    case 'operation': {
      const { service, operation, params } = request;
      const firstOfItsKind = clean.record.findIndex((r) => sameTarget(r, request)) === index;
      let prefix = '';
      let suffix = '';
      if (operation === 'PutItem' || (operation === 'UpdateItem' && /^SET /.test(params.UpdateExpression) && !params.ExpressionAttributeNames?.['#pv'])) {
        prefix = `Error writing to ${escape(params.TableName)}: `;
      } else if (command.decrypting && firstOfItsKind && service === 'dynamodb' && operation === 'Query' && params.TableName === MAIN) {
        prefix = 'Failed to fetch secret <NAME>\\. Error was: ';
      } else if (command.decrypting && firstOfItsKind && service === 'kms' && operation === 'Decrypt') {
        prefix = 'Failed to decrypt secret <NAME>\\. Error was: ';
        suffix = ' ';
      }
      // A revert links its version first and sets the link back when a later write fails: of
      // the writes before the failed one, the link is then undone.
      const link = command.name === 'revert' ? clean.record.findIndex((r) => r.operation === 'UpdateItem' && r.params.ExpressionAttributeNames?.['#pv']) : -1;
      const undone = link >= 0 && link < index;
      const record = undone ? clean.record.filter((_, i) => i !== link) : clean.record;
      return {
        status: 1,
        out: '',
        errPattern: `^${prefix}${errorPattern(kind, request.service)}${suffix}\\n$`,
        state: partialState(clean.seedState, clean.state, record, undone ? index - 1 : index, clean.normaliser),
      };
    }
    default:
      throw new Error(`${command.name}: no expectation for ${request.service}.${request.operation}`);
  }
}

// ---- Running ----

class Workers {
  constructor(stack, count) {
    this.stack = stack;
    this.count = count;
    this.list = [];
  }

  async start() {
    const user = this.stack.seeder;
    for (let i = 0; i < this.count; i++) {
      const issued = await user.sts.send(
        new AssumeRoleCommand({ RoleArn: `arn:aws:iam::000000000000:role/fault-matrix-${i}`, RoleSessionName: `worker-${i}`, DurationSeconds: 43200 }),
      );
      const credentials = { accessKeyId: issued.Credentials.AccessKeyId, secretAccessKey: issued.Credentials.SecretAccessKey, sessionToken: issued.Credentials.SessionToken };
      this.list.push({ index: i, credentials, arn: issued.AssumedRoleUser.Arn, stack: this.stack });
    }
  }
}

let caseCounter = 0;

function newCase(worker, command) {
  const id = `${process.pid}x${caseCounter++}`;
  return { worker, command, name: `fm${id}/secret`, dest: `fmd${id}/copy` };
}

function runTool(c) {
  const env = { ...process.env, ...c.worker.stack.env, ...TOOL_ENV };
  env.AWS_ACCESS_KEY_ID = c.worker.credentials.accessKeyId;
  env.AWS_SECRET_ACCESS_KEY = c.worker.credentials.secretAccessKey;
  env.AWS_SESSION_TOKEN = c.worker.credentials.sessionToken;
  delete env.AWS_PROFILE;
  const started = Date.now();
  return new Promise((resolve) => {
    const child = spawn(options.brimhaven, c.command.args(c), { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), BOUND_MS);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, out, err, elapsedMs: Date.now() - started });
    });
  });
}

// Seeds, runs the tool (under `rule`, if any) and reads back the stored state, normalised. The
// seeded state, the same for every case of a command once normalised, is read only without a rule.
async function runCase(c, rule) {
  // Seeding and reading back sign with the stack's user, whom the worker's faults never hit.
  const aws = c.worker.stack.seeder;
  const seeded = c.command.seed === 'two-versions' ? await seedTwoVersions(aws, c.name) : {};
  const normaliser = new Normaliser(c, seeded);
  const names = [c.name, c.dest];
  const seedState = rule ? null : normaliser.state(await snapshot(aws, names));
  const admin = c.worker.stack.admin;
  const key = c.worker.credentials.accessKeyId;
  if (rule) await admin('POST', 'faults', { ...rule, accessKeyId: key });
  const result = await runTool(c);
  let fired = true;
  if (rule) {
    const pending = (await admin('GET', 'faults')).find((f) => f.accessKeyId === key);
    fired = rule.persistent ? pending?.hits > 0 : !pending;
    await admin('DELETE', `faults?accessKeyId=${encodeURIComponent(key)}`);
  }
  const state = normaliser.state(await snapshot(aws, names));
  return { ...result, out: normaliser.text(result.out), err: normaliser.text(result.err), seedState, state, fired, normaliser };
}

function describeDifference(label, got, want) {
  return `${label}:\n  got  ${JSON.stringify(got)}\n  want ${JSON.stringify(want)}`;
}

function check(got, want) {
  const problems = [];
  if (got.signal) problems.push(`killed by ${got.signal} after ${got.elapsedMs} ms (bound ${BOUND_MS} ms)`);
  if (got.status !== want.status) problems.push(describeDifference('status', got.status, want.status));
  if (got.out !== want.out) problems.push(describeDifference('stdout', got.out, want.out));
  if (want.errPattern !== undefined) {
    if (!new RegExp(want.errPattern).test(got.err)) problems.push(describeDifference('stderr', got.err, want.errPattern));
  } else if (got.err !== want.err) {
    problems.push(describeDifference('stderr', got.err, want.err));
  }
  if (!isDeepStrictEqual(got.state, want.state)) problems.push(describeDifference('tables', got.state, want.state));
  return problems;
}

async function cleanRun(worker, command) {
  const c = newCase(worker, command);
  const stack = worker.stack;
  await stack.admin('DELETE', 'requests');
  const run = await runCase(c, null);
  const key = worker.credentials.accessKeyId;
  // Every request of the run: signed with the worker's key or a role it assumed.
  const issued = new Set([key]);
  for (const role of await stack.admin('GET', 'assumed-roles')) if (issued.has(role.accessKeyId)) issued.add(role.issuedAccessKeyId);
  const record = (await stack.admin('GET', 'requests')).filter((r) => issued.has(r.accessKeyId) && r.service);
  if (run.status !== 0 || run.signal) throw new Error(`clean ${command.name} failed: ${run.status} ${run.err}`);
  return { ...run, record };
}

async function main() {
  const stack = await startStack();
  const started = Date.now();
  try {
    stack.seeder = clients(stack.env, { accessKeyId: stack.env.AWS_ACCESS_KEY_ID, secretAccessKey: stack.env.AWS_SECRET_ACCESS_KEY });
    const workers = new Workers(stack, Math.max(1, options.jobs));
    await workers.start();

    const cases = [];
    for (const command of COMMANDS) {
      const clean = await cleanRun(workers.list[0], command);
      const requests = clean.record.map((r) => `${r.service}.${r.operation}${r.params?.TableName ? `(${r.params.TableName})` : ''}`);
      console.log(`${command.name}: clean run sends ${clean.record.length} requests: ${requests.join(' ')}`);
      clean.record.forEach((request, index) => {
        const skip = clean.record.slice(0, index).filter((earlier) => sameTarget(earlier, request)).length;
        const base = { service: request.service, operation: request.operation, params: selectorOf(request), skip };
        for (const kind of FAULT_KINDS) {
          const shape = kind === 'delay' ? { kind, delayMs: DELAY_MS } : { kind };
          cases.push({ command, clean, index, request, kind, persistent: false, rule: { ...base, ...shape, count: 1 } });
          cases.push({ command, clean, index, request, kind, persistent: true, rule: { ...base, ...shape, persistent: true } });
        }
      });
    }
    console.log(`fault matrix: ${cases.length} cases (${COMMANDS.length} commands, ${FAULT_KINDS.length} fault kinds, once and persistent), ${workers.list.length} at a time`);

    const failures = [];
    let passed = 0;
    let notReached = 0;
    let longest = 0;
    let next = 0;
    await Promise.all(
      workers.list.map(async (worker) => {
        while (next < cases.length) {
          const k = cases[next++];
          const c = newCase(worker, k.command);
          const got = await runCase(c, k.rule);
          const clean = k.clean;
          const want = k.persistent
            ? persistentExpectation(k.command, clean, k.index, k.kind)
            : { status: 0, out: clean.out, err: clean.err, state: clean.state };
          const problems = check(got, want);
          const label = `${k.command.name} #${k.index + 1} ${k.request.service}.${k.request.operation}${k.rule.params.TableName ? `(${k.rule.params.TableName})` : ''} ${k.kind} ${k.persistent ? 'persistent' : 'once'} [${roleOf(k.request)}]`;
          longest = Math.max(longest, got.elapsedMs);
          if (!got.fired) {
            // Background requests are not always sent before the process ends.
            if (roleOf(k.request) !== 'background') problems.push('the fault never hit its request');
            else notReached++;
          }
          if (problems.length) failures.push(`${label} (${got.elapsedMs} ms)\n  ${problems.join('\n  ')}`);
          else passed++;
          if (options.verbose) console.log(`${problems.length ? 'FAIL' : 'ok  '} ${label} ${got.elapsedMs} ms`);
        }
      }),
    );
    for (const failure of failures) console.log(`FAIL ${failure}`);
    console.log(
      `fault matrix: ${cases.length} cases, ${passed} passed, ${failures.length} failed` +
        ` (${notReached} background faults never reached their request); longest command ${longest} ms; ${Math.round((Date.now() - started) / 1000)} s`,
    );
    process.exitCode = failures.length ? 1 : 0;
  } finally {
    stack.stop();
  }
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exitCode = 1;
});
