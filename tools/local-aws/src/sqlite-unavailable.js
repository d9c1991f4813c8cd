// Stand-in for node:sqlite on Node versions that lack it.
export class DatabaseSync {
  constructor() {
    throw new Error('node:sqlite is not available in this Node version; persistence is not supported');
  }
}
