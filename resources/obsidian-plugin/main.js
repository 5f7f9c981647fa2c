'use strict';

// The companion plugin of the Vellumio desktop program. The desktop program installs, updates
// and removes it; for now it only loads and unloads.
const { Plugin } = require('obsidian');

class VellumioSyncPlugin extends Plugin {
  async onload() {}

  onunload() {}
}

module.exports = VellumioSyncPlugin;
