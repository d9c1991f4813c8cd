// A network model for the benchmarks, in front of the local stack's listeners: every byte takes
// half a round trip each way, and a new connection carries data only one round trip after it was
// opened (the TCP handshake). A TLS 1.3 handshake, being one exchange of bytes, then costs its one
// round trip by itself, as on a real network. Listens on 127.0.0.1 only.
//
//   node bench/network_relay.mjs --rtt MS ENVFILE
//
// ENVFILE holds NAME=VALUE lines (a stack's exports). For every AWS_ENDPOINT_URL* variable whose
// address is http(s)://127.0.0.1:PORT it opens a relay on a free port, then prints the variable
// with the relay's address, and "ready". Runs until killed.
import fs from 'node:fs';
import net from 'node:net';

const args = process.argv.slice(2);
let rtt = 0;
let envFile;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--rtt') rtt = Number(args[++i]);
  else envFile = args[i];
}
if (!envFile || !(rtt >= 0)) {
  process.stderr.write('usage: network_relay.mjs --rtt MS ENVFILE\n');
  process.exit(2);
}
const half = rtt / 2;

// Writes `chunk` to `to` no earlier than `notBefore` plus half a round trip, after every chunk
// queued before it in the same direction.
function direction(to) {
  let last = 0;
  let ended = false;
  return {
    send(chunk, notBefore = 0) {
      const at = Math.max(Date.now(), notBefore, last) + half;
      last = at;
      setTimeout(() => to.destroyed || to.write(chunk), at - Date.now());
    },
    end() {
      if (ended) return;
      ended = true;
      setTimeout(() => to.end(), Math.max(0, last - Date.now()));
    },
  };
}

function relay(targetPort) {
  return net.createServer((client) => {
    const opened = Date.now();
    const upstream = net.connect(targetPort, '127.0.0.1');
    client.setNoDelay(true);
    upstream.setNoDelay(true);
    const toServer = direction(upstream);
    const toClient = direction(client);
    // The client's first bytes leave once its handshake is over: one round trip after connect.
    client.on('data', (chunk) => toServer.send(chunk, opened + rtt));
    upstream.on('data', (chunk) => toClient.send(chunk));
    client.on('end', () => toServer.end());
    upstream.on('end', () => toClient.end());
    const close = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', () => setTimeout(() => upstream.destroy(), rtt));
    upstream.on('close', () => setTimeout(() => client.destroy(), rtt));
  });
}

const lines = fs.readFileSync(envFile, 'utf8').split('\n');
for (const line of lines) {
  const match = /^(AWS_ENDPOINT_URL[A-Z_]*)=(https?):\/\/127\.0\.0\.1:(\d+)(\/.*)?$/.exec(line);
  if (!match) continue;
  const [, name, scheme, port, rest] = match;
  const server = relay(Number(port));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  process.stdout.write(`${name}=${scheme}://127.0.0.1:${server.address().port}${rest ?? ''}\n`);
}
process.stdout.write('ready\n');
