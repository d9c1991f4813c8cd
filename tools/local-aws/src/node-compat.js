// fauxqs imports node:sqlite for its optional on-disk persistence, which this stack never turns on.
// Node 20 has no such module, so on Node 20 that import is served by a stand-in that fails only if
// someone actually asks for persistence.
import { isBuiltin, register } from 'node:module';

let registered = false;

export function provideNodeSqlite() {
  if (registered || isBuiltin('node:sqlite')) return;
  register('./sqlite-hooks.js', import.meta.url);
  registered = true;
}
