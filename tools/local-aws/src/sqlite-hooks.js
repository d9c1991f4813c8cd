// Module resolution hooks, loaded by node-compat.js on Node versions without node:sqlite.
const STAND_IN = new URL('./sqlite-unavailable.js', import.meta.url).href;

export async function resolve(specifier, context, nextResolve) {
  if (specifier === 'node:sqlite') return { url: STAND_IN, shortCircuit: true };
  return nextResolve(specifier, context);
}
