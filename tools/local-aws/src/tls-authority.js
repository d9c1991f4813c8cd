// A certificate authority made for one run of the stack: a CA certificate that clients trust
// through AWS_CA_BUNDLE, and one server certificate for 127.0.0.1 and localhost signed by it.
// The openssl command line makes them (EC P-256 keys, valid for two days); the CA's private key is
// deleted as soon as the server certificate is signed, so nothing else can ever be issued under it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function openssl(args, cwd) {
  try {
    execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (err) {
    const detail = err.stderr ? err.stderr.toString('utf8').trim() : err.message;
    throw new Error(`cannot make the test certificate authority (openssl ${args[0]}): ${detail}`);
  }
}

// Returns { dir, caFile, key, cert, ca, remove() }. The files live in a fresh private directory
// until remove() is called.
export function createTlsAuthority() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'local-aws-tls-'));
  try {
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    openssl(
      ['req', '-x509', '-new', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=local-aws test CA',
        '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'],
      dir,
    );
    openssl(['req', '-new', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], dir);
    writeFileSync(
      path.join(dir, 'server.ext'),
      'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n' +
        'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n',
    );
    openssl(
      ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
        '-extfile', 'server.ext', '-out', 'server.pem'],
      dir,
    );
    rmSync(path.join(dir, 'ca.key'));
    const read = (name) => readFileSync(path.join(dir, name));
    return {
      dir,
      caFile: path.join(dir, 'ca.pem'),
      key: read('server.key'),
      cert: read('server.pem'),
      ca: read('ca.pem'),
      remove: () => rmSync(dir, { recursive: true, force: true }),
    };
  } catch (err) {
    rmSync(dir, { recursive: true, force: true });
    throw err;
  }
}
