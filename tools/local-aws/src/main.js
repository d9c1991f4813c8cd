// Command line of tools/local-aws/start.
import { whenParentGone } from './parent-watch.js';
import { startStack } from './stack.js';
import { REGION, LOCAL_ENVIRONMENT } from './settings.js';
import { SERVICE_ENDPOINT_VARIABLES } from './network.js';

const USAGE = `usage: start [--port PORT] [--sts-expiry SECONDS] [--deployment FILE]
  --port PORT            port on 127.0.0.1 (0 or absent: a free port)
  --sts-expiry SECONDS   longest life of credentials issued by AssumeRole (default 3600)
  --deployment FILE      deployment settings (default: config/deployment.json of the repository)
  --tls                  HTTPS under a certificate authority made for this run (prints AWS_CA_BUNDLE)
  --per-service-ports    one more listener per service (prints AWS_ENDPOINT_URL_<SERVICE>)
  --latency MS           hold every new connection and every request MS milliseconds
  --data DIR             keep tables, keys and queue settings in DIR across restarts
  --no-broadcasts        do not publish main-table changes (a relay reading the stream does)
`;

function fail(message) {
  process.stderr.write(`start: ${message}\n${USAGE}`);
  process.exit(2);
}

function parseArgs(argv) {
  const options = { port: 0, stsExpirySeconds: 3600, deploymentFile: undefined, tls: false, perServicePorts: false, latencyMs: 0, dataDir: undefined, broadcasts: true };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const [flag, inline] = arg.startsWith('--') && arg.includes('=') ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)] : [arg, undefined];
    const value = () => {
      if (inline !== undefined) return inline;
      if (i + 1 >= argv.length) fail(`${flag} needs a value`);
      return argv[++i];
    };
    switch (flag) {
      case '--port': {
        const text = value();
        const port = Number(text);
        if (!/^\d+$/.test(text) || port > 65535) fail(`--port must be a number from 0 to 65535, not '${text}'`);
        options.port = port;
        break;
      }
      case '--sts-expiry': {
        const text = value();
        const seconds = Number(text);
        if (!/^\d+(\.\d+)?$/.test(text) || seconds <= 0) fail(`--sts-expiry must be a positive number of seconds, not '${text}'`);
        options.stsExpirySeconds = seconds;
        break;
      }
      case '--deployment':
        options.deploymentFile = value();
        break;
      case '--tls':
      case '--per-service-ports':
        if (inline !== undefined) fail(`${flag} takes no value`);
        options[flag === '--tls' ? 'tls' : 'perServicePorts'] = true;
        break;
      case '--latency': {
        const text = value();
        const ms = Number(text);
        if (!/^\d+(\.\d+)?$/.test(text) || ms > 60000) fail(`--latency must be a number of milliseconds from 0 to 60000, not '${text}'`);
        options.latencyMs = ms;
        break;
      }
      case '--no-broadcasts':
        if (inline !== undefined) fail(`${flag} takes no value`);
        options.broadcasts = false;
        break;
      case '--data':
        options.dataDir = value();
        if (!options.dataDir) fail('--data needs a folder');
        break;
      case '-h':
      case '--help':
        process.stdout.write(USAGE);
        process.exit(0);
        break;
      default:
        fail(`unknown argument '${arg}'`);
    }
  }
  return options;
}

const options = parseArgs(process.argv.slice(2));
let stack;
try {
  stack = await startStack(options);
} catch (err) {
  process.stderr.write(`start: ${err.message}\n`);
  process.exit(1);
}

process.stdout.write(
  [
    `export AWS_ENDPOINT_URL=${stack.endpoint}`,
    `export AWS_ACCESS_KEY_ID=${stack.user.accessKeyId}`,
    `export AWS_SECRET_ACCESS_KEY=${stack.user.secretAccessKey}`,
    `export AWS_REGION=${REGION}`,
    `export BRIMHAVEN_ENVIRONMENT=${LOCAL_ENVIRONMENT}`,
    // No instance metadata service runs here: without this, a client whose other credential
    // sources come up empty waits for one and names it in its error.
    'export AWS_EC2_METADATA_DISABLED=true',
    ...SERVICE_ENDPOINT_VARIABLES.filter(([service]) => stack.services[service]).map(([service, variable]) => `export ${variable}=${stack.services[service]}`),
    ...(stack.caFile ? [`export AWS_CA_BUNDLE=${stack.caFile}`] : []),
    'ready',
    '',
  ].join('\n'),
);

let stopping = false;
function stop() {
  if (stopping) return;
  stopping = true;
  // Long polls and open connections must not hold the process up.
  setTimeout(() => process.exit(0), 2000).unref();
  stack.close().then(
    () => process.exit(0),
    () => process.exit(0),
  );
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

whenParentGone(stop);
