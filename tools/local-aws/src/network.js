// The stack's listeners, made to look like AWS on the wire when asked: TLS under a certificate
// authority of this run (--tls), one listener per service beside the main one
// (--per-service-ports), and a round-trip delay on every new connection and every request
// (--latency). Every listener is on 127.0.0.1.
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import { parseAuthorization } from './sigv4.js';
import { protocolFor } from './classify.js';
import { AwsError, sendError } from './errors.js';
import { ADMIN_PREFIX } from './admin.js';
import { INVENTORY_PREFIX } from './services/inventory.js';
import { createTlsAuthority } from './tls-authority.js';

// The per-service listeners, each with the variable that points an AWS client at it. The
// inventory's listener has no variable: the local environment document names it.
export const SERVICE_ENDPOINT_VARIABLES = [
  ['sts', 'AWS_ENDPOINT_URL_STS'],
  ['s3', 'AWS_ENDPOINT_URL_S3'],
  ['dynamodb', 'AWS_ENDPOINT_URL_DYNAMODB'],
  ['kms', 'AWS_ENDPOINT_URL_KMS'],
  ['sqs', 'AWS_ENDPOINT_URL_SQS'],
  ['sns', 'AWS_ENDPOINT_URL_SNS'],
  ['monitoring', 'AWS_ENDPOINT_URL_CLOUDWATCH'],
];

function isAdmin(req) {
  return req.url.startsWith(ADMIN_PREFIX);
}

function isInventory(req) {
  const path = req.url.split('?')[0];
  return path === INVENTORY_PREFIX || path.startsWith(`${INVENTORY_PREFIX}/`);
}

// A listener of one service answers only that service's requests (and the admin API), as a host
// of AWS refuses a request signed for another service. Unsigned requests go on to the front door,
// which refuses them unless the operation is served unsigned.
function onlyService(service, handler) {
  return (req, res) => {
    if (isAdmin(req)) return handler(req, res);
    let requested = null;
    if (isInventory(req)) {
      requested = 'inventory';
    } else if (req.headers.authorization !== undefined) {
      const auth = parseAuthorization(req.headers.authorization);
      if (auth && !auth.error) requested = auth.service;
    }
    if (requested === null || requested === service) return handler(req, res);
    if (service === 'inventory') {
      sendError({ res, method: req.method, protocol: { kind: 'apigw' } }, new AwsError('MissingAuthenticationTokenException', 'Missing Authentication Token', { status: 403 }));
      return undefined;
    }
    const protocol = protocolFor(requested, req.headers);
    const json = protocol.kind === 'json';
    const message = `Credential should be scoped to correct service: '${service}'. `;
    const code = json ? 'InvalidSignatureException' : 'SignatureDoesNotMatch';
    sendError({ res, method: req.method, protocol }, new AwsError(code, message, { status: json ? 400 : 403 }));
    return undefined;
  };
}

// Holds every request (the admin API's aside) for `ms` before it is handled.
function delayRequests(handler, ms, timers) {
  if (!(ms > 0)) return handler;
  return (req, res) => {
    if (isAdmin(req)) return handler(req, res);
    const timer = setTimeout(() => {
      timers.delete(timer);
      handler(req, res);
    }, ms);
    timers.add(timer);
    return undefined;
  };
}

async function listen(server, port) {
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  return server.address().port;
}

// One listener. With a latency, a plain TCP server takes each connection and hands it to the
// HTTP(S) server only after the delay, so the TLS handshake and the first request wait as they
// would behind a network round trip.
async function openListener({ handler, authority, latencyMs, port, timers }) {
  const options = { keepAlive: true };
  const server = authority ? https.createServer({ ...options, key: authority.key, cert: authority.cert }, handler) : http.createServer(options, handler);
  let front = server;
  const waiting = new Map();
  if (latencyMs > 0) {
    front = net.createServer({ pauseOnConnect: true }, (socket) => {
      socket.on('error', () => socket.destroy());
      const timer = setTimeout(() => {
        waiting.delete(socket);
        server.emit('connection', socket);
        socket.resume();
      }, latencyMs);
      waiting.set(socket, timer);
    });
  }
  const actualPort = await listen(front, port);
  return {
    url: `${authority ? 'https' : 'http'}://127.0.0.1:${actualPort}`,
    port: actualPort,
    close: () =>
      new Promise((resolve) => {
        for (const [socket, timer] of waiting) {
          clearTimeout(timer);
          socket.destroy();
        }
        waiting.clear();
        front.close(() => resolve());
        if (front !== server) server.close();
        server.closeAllConnections();
      }),
  };
}

// Opens the main listener (every service and the admin API, on `port`) and, with
// perServicePorts, one more per service on free ports. Returns the addresses, the CA file with
// tls, and close().
export async function openNetwork({ handler, port = 0, tls = false, perServicePorts = false, latencyMs = 0 }) {
  const authority = tls ? createTlsAuthority() : null;
  const timers = new Set();
  const listeners = [];
  const close = async () => {
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
    await Promise.all(listeners.map((listener) => listener.close()));
    if (authority) authority.remove();
  };
  try {
    const open = async (serving, listenPort) => {
      const listener = await openListener({ handler: delayRequests(serving, latencyMs, timers), authority, latencyMs, port: listenPort, timers });
      listeners.push(listener);
      return listener;
    };
    const main = await open(handler, port);
    const services = {};
    if (perServicePorts) {
      for (const service of [...SERVICE_ENDPOINT_VARIABLES.map(([name]) => name), 'inventory']) {
        services[service] = (await open(onlyService(service, handler), 0)).url;
      }
    }
    return {
      endpoint: main.url,
      port: main.port,
      services,
      inventoryEndpoint: services.inventory ?? main.url,
      caFile: authority ? authority.caFile : null,
      close,
    };
  } catch (err) {
    await close();
    throw err;
  }
}
