// Klovi's companion plug-in. It talks to the Klovi application only through
// files: it reads its data.json (kloviRepoPath, notesDir), writes the loaded
// stamp <state>/plugin-loaded-<hash>.json once it is running, and reloads
// itself when <state>/plugin-reload-request-<hash>.json asks for it. <hash>
// is the first 8 hexadecimal digits of the SHA-256 of notesDir.
"use strict";

const { Plugin } = require("obsidian");
const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");

const RELOAD_POLL_MS = 5000;

function stateDir() {
  const configured = process.env.KLOVI_STATE_DIR;
  if (configured && path.isAbsolute(configured)) return configured;
  return path.join(os.homedir(), ".local", "state", "klovi");
}

function vaultHash8(vault) {
  return crypto.createHash("sha256").update(vault, "utf8").digest("hex").slice(0, 8);
}

// Written whole under a temporary name, then renamed, so Klovi never reads
// half a stamp.
function writeAtomically(file, text) {
  const temp = `${file}.tmp-${process.pid}-${Date.now()}`;
  fs.writeFileSync(temp, text, { mode: 0o600 });
  fs.renameSync(temp, file);
}

function readJSON(file) {
  try {
    const value = JSON.parse(fs.readFileSync(file, "utf8"));
    return value && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch (e) {
    return null;
  }
}

module.exports = class KloviPlugin extends Plugin {
  async onload() {
    const data = (await this.loadData()) || {};
    this.notesDir = typeof data.notesDir === "string" ? data.notesDir : "";
    if (!this.notesDir) return;
    this.hash = vaultHash8(this.notesDir);
    this.loadedAt = Date.now();
    this.writeLoadedStamp();
    this.registerInterval(window.setInterval(() => this.checkReloadRequest(), RELOAD_POLL_MS));
  }

  writeLoadedStamp() {
    try {
      const dir = stateDir();
      fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
      const stamp = { loaded_at: Math.floor(this.loadedAt / 1000), vault: this.notesDir };
      writeAtomically(path.join(dir, `plugin-loaded-${this.hash}.json`), JSON.stringify(stamp));
    } catch (e) {
      console.error("Klovi: could not write the loaded stamp", e);
    }
  }

  // A request newer than this load, for this vault, restarts the plug-in so
  // that Obsidian runs the files Klovi has just copied.
  async checkReloadRequest() {
    const request = readJSON(path.join(stateDir(), `plugin-reload-request-${this.hash}.json`));
    if (!request || request.vault !== this.notesDir) return;
    if (typeof request.requested_at !== "number" || request.requested_at <= this.loadedAt) return;
    this.loadedAt = Date.now();
    const plugins = this.app.plugins;
    await plugins.disablePlugin(this.manifest.id);
    await plugins.enablePlugin(this.manifest.id);
  }
};
