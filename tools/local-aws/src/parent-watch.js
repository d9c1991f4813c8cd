// Notes the process that started the stack as early as possible (main.js imports this module
// first), so that the stack can stop when that process is gone: a test program that dies without
// stopping its stack must not leave it running.
import { readFileSync } from 'node:fs';

const parent = process.ppid;

// process.ppid keeps its first value, so ask the system.
function parentGone() {
  try {
    const stat = readFileSync('/proc/self/stat', 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== parent;
  } catch {
    try {
      process.kill(parent, 0);
      return false;
    } catch (err) {
      return err.code === 'ESRCH';
    }
  }
}

export function whenParentGone(callback) {
  setInterval(() => {
    if (parentGone()) callback();
  }, 1000).unref();
}
