// The page of krconfig serve. Everything the devices send is put on the page as text
// (textContent, input values), never as markup.
'use strict';

const $ = (id) => document.getElementById(id);

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (name === 'text') node.textContent = value;
    else if (name === 'class') node.className = value;
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else node[name] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

// ---- busy indicator -------------------------------------------------------------------------
// The library runs one flow at a time: while a request of this page is under way, the server's
// status says what runs and how many requests wait for it.

const busy = {
  count: 0,
  label: '',
  timer: null,
  start(label) {
    this.count += 1;
    this.label = label;
    this.show(label + '…');
    document.body.classList.add('working');
    setButtons();
    if (!this.timer) this.timer = setInterval(() => this.poll(), 400);
  },
  stop() {
    this.count -= 1;
    if (this.count > 0) return;
    clearInterval(this.timer);
    this.timer = null;
    $('busy').hidden = true;
    document.body.classList.remove('working');
    setButtons();
  },
  show(text) {
    $('busy-text').textContent = text;
    $('busy').hidden = false;
  },
  async poll() {
    try {
      const r = await fetch('/api/status', { credentials: 'same-origin' });
      if (!r.ok || this.count === 0) return;
      const s = await r.json();
      let text = this.label + '…';
      if (s.busy && s.waiting > 0) {
        text = 'Waiting: the library is busy ' + s.flow + ' (' + s.waiting +
          (s.waiting === 1 ? ' request waits' : ' requests wait') + ')';
      } else if (s.busy) {
        text = s.flow.charAt(0).toUpperCase() + s.flow.slice(1) + '…';
      }
      this.show(text);
    } catch (e) { /* the next poll tells */ }
  },
};

async function api(path, body, label) {
  busy.start(label);
  try {
    const r = await fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Krconfig': '1' },
      body: JSON.stringify(body || {}),
    });
    let j = null;
    try { j = await r.json(); } catch (e) { j = null; }
    if (!r.ok) throw new Error((j && j.error) || (r.status + ' ' + r.statusText));
    return j;
  } finally {
    busy.stop();
  }
}

// ---- dialog ---------------------------------------------------------------------------------

// Resolves to the password (or '' when none is asked), or null when cancelled.
function ask(title, text, withPassword, okText) {
  const dialog = $('dialog');
  $('dialog-title').textContent = title;
  $('dialog-text').textContent = text;
  $('dialog-password-row').hidden = !withPassword;
  $('dialog-password').value = '';
  $('dialog-ok').textContent = okText || 'OK';
  return new Promise((resolve) => {
    const done = (value) => {
      $('dialog-form').onsubmit = null;
      $('dialog-cancel').onclick = null;
      dialog.onclose = null;
      const password = $('dialog-password').value;
      $('dialog-password').value = '';
      if (dialog.open) dialog.close();
      resolve(value ? password : null);
    };
    $('dialog-form').onsubmit = (e) => { e.preventDefault(); done(true); };
    $('dialog-cancel').onclick = () => done(false);
    dialog.onclose = () => done(false);
    dialog.showModal();
    (withPassword ? $('dialog-password') : $('dialog-ok')).focus();
  });
}

// ---- device list ----------------------------------------------------------------------------

let devices = [];
let current = null; // {device: {mac, ip, type, family, version}, groups, original: {key: value}}

async function search() {
  $('search-note').textContent = '';
  try {
    const j = await api('/api/search', { wait: 1000 }, 'Searching the network');
    devices = j.devices;
    renderDevices();
  } catch (e) {
    $('search-note').textContent = 'Search failed: ' + e.message;
  }
}

function sameDevice(a, b) {
  return a && b && a.mac === b.mac && a.ip === b.ip && a.type === b.type;
}

function renderDevices() {
  const body = $('devices').tBodies[0];
  body.replaceChildren();
  const clashes = devices.filter((d) => d.clash).length;
  $('search-note').textContent = devices.length === 0 ? 'No device answered the search.' :
    devices.length + (devices.length === 1 ? ' device' : ' devices') + ' found' +
    (clashes ? '; ' + clashes + ' share an address with another device' : '') + '.';
  for (const d of devices) {
    const ipCell = el('td', { class: 'ip', text: d.ip || '-' });
    if (d.clash) {
      ipCell.classList.add('clash');
      ipCell.title = 'another device answered from the same address';
      ipCell.append(' ⚠ clash');
    }
    const row = el('tr', { dataset: { mac: d.mac, ip: d.ip } }, ipCell,
      el('td', { class: 'mac', text: d.mac }),
      el('td', { text: String(d.type) }),
      el('td', { text: d.family }),
      el('td', { text: d.version }));
    if (current && sameDevice(current.device, d)) row.classList.add('selected');
    row.addEventListener('click', () => openDevice(d));
    body.append(row);
  }
}

// ---- one device -----------------------------------------------------------------------------

function ref(d) {
  return { mac: d.mac, ip: d.ip, type: d.type };
}

function showResult(action, j, extra) {
  const box = $('result');
  const ok = j.result && j.result.code === 1;
  box.className = 'result ' + (ok ? 'ok' : 'bad');
  box.replaceChildren(el('span', { text: action + ': ' }),
    el('span', { class: 'code', text: j.result ? j.result.text : '' }));
  if (extra) box.append(extra);
  box.hidden = false;
}

function showError(action, message) {
  const box = $('result');
  box.className = 'result bad';
  box.replaceChildren(el('span', { text: action + ': ' }), el('span', { class: 'code', text: message }));
  box.hidden = false;
}

async function openDevice(d) {
  current = { device: d, groups: [], original: {} };
  renderDevices();
  $('no-device').hidden = true;
  $('device').hidden = false;
  $('result').hidden = true;
  $('config').replaceChildren();
  $('device-name').textContent = d.mac;
  $('device-info').textContent = '';
  await readDevice();
}

async function readDevice() {
  const d = current.device;
  try {
    const j = await api('/api/read', ref(d), 'Reading ' + d.mac);
    if (j.result.code !== 1) {
      showResult('Read', j);
      return;
    }
    renderDevice(j);
  } catch (e) {
    showError('Read', e.message);
  }
}

function renderDevice(j) {
  const d = current.device;
  $('device-name').textContent = j.name || d.mac;
  $('device-info').textContent = [d.family + ' (type ' + d.type + ')', d.mac, d.ip,
    d.version].filter(Boolean).join(' · ');
  current.groups = j.groups;
  current.original = {};
  const form = $('config');
  form.replaceChildren();
  for (const g of j.groups) {
    const set = el('fieldset', { dataset: { group: g.id } }, el('legend', { text: g.title }));
    for (const f of g.fields) {
      const id = 'field-' + f.key;
      const input = el('input', { id, name: f.key, spellcheck: false });
      if (f.secret) {
        input.type = 'password';
        input.placeholder = f.set ? 'set (type to change)' : 'not set';
        input.autocomplete = 'new-password';
        input.dataset.secret = '1';
        current.original[f.key] = '';
      } else {
        input.type = 'text';
        input.value = f.value;
        current.original[f.key] = f.value;
      }
      if (f.readOnly) input.readOnly = true;
      input.addEventListener('input', onEdit);
      set.append(el('div', { class: 'field' }, el('label', { htmlFor: id, text: f.key }), input));
    }
    form.append(set);
  }
  onEdit();
}

function changes() {
  const out = {};
  for (const input of $('config').querySelectorAll('input')) {
    const changed = input.value !== current.original[input.name];
    input.classList.toggle('changed', changed);
    if (changed) out[input.name] = input.value;
  }
  return out;
}

function onEdit() {
  const n = Object.keys(changes()).length;
  $('changes').textContent = n === 0 ? '' : n + (n === 1 ? ' change' : ' changes') + ' not written yet';
  setButtons();
}

function setButtons() {
  const working = busy.count > 0;
  const n = current ? Object.keys(changes()).length : 0;
  $('write').disabled = working || n === 0;
  $('discard').disabled = working || n === 0;
  for (const id of ['refresh', 'reload', 'backup', 'restart', 'defaults', 'restore-file']) {
    $(id).disabled = working;
  }
  document.querySelector('label[for="restore-file"]').classList.toggle('disabled', working);
}

function writtenList(j) {
  const list = el('ul');
  for (const w of j.written || []) {
    const shown = w.secret ? (w.set ? '(set)' : '(empty)') : w.value;
    list.append(el('li', { text: w.key + ' reads back as ' + JSON.stringify(shown) +
      (w.matches ? '' : ' (not what was written)') }));
  }
  return list;
}

// A device that keeps a password lists PASS among its values; the others are written with the
// empty password, which is not asked for.
function hasPassword() {
  return current.groups.some((g) => g.fields.some((f) => f.key === 'PASS'));
}

async function write() {
  const values = changes();
  const keys = Object.keys(values);
  if (keys.length === 0) return;
  const d = current.device;
  const password = await ask('Write ' + keys.length + (keys.length === 1 ? ' value' : ' values'),
    'To ' + d.mac + ': ' + keys.join(', '), hasPassword(), 'Write');
  if (password === null) return;
  try {
    const j = await api('/api/write', Object.assign(ref(d), { values, password }), 'Writing ' + d.mac);
    if (j.groups) renderDevice(j);
    const refused = j.result.code !== 1;
    showResult(j.step === 'read' ? 'Read before the write' : 'Write', j,
      refused && j.step !== 'read' ? el('div', { text: 'Nothing was written; the values read back:' }) : null);
    if (j.written) $('result').append(writtenList(j));
    if (refused && j.groups) {
      // Keep what the person typed, so a wrong password is simply retyped.
      for (const [key, value] of Object.entries(values)) {
        const input = $('config').elements.namedItem(key);
        if (input) input.value = value;
      }
      onEdit();
    }
  } catch (e) {
    showError('Write', e.message);
  }
}

async function command(cmd, title, text) {
  const d = current.device;
  if (await ask(title, text, false, title) === null) return;
  try {
    const j = await api('/api/command', Object.assign(ref(d), { command: cmd }), title + ' ' + d.mac);
    showResult(title, j);
  } catch (e) {
    showError(title, e.message);
  }
}

async function downloadBackup() {
  const d = current.device;
  try {
    const j = await api('/api/backup', ref(d), 'Backing up ' + d.mac);
    if (j.result.code !== 1) {
      showResult('Backup', j);
      return;
    }
    const text = JSON.stringify(j.backup, null, 2) + '\n';
    const link = el('a', {
      href: URL.createObjectURL(new Blob([text], { type: 'application/json' })),
      download: 'backup-' + d.mac.replace(/:/g, '') + '-' + j.backup.time.replace(/[:]/g, '') + '.json',
    });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    showResult('Backup', j, el('div', { text: Object.keys(j.backup.values).length +
      ' values saved (secrets are never part of a backup)' }));
  } catch (e) {
    showError('Backup', e.message);
  }
}

async function restoreBackup(file) {
  const d = current.device;
  let backup;
  try {
    backup = JSON.parse(await file.text());
  } catch (e) {
    showError('Restore', file.name + ' is not a JSON file');
    return;
  }
  const password = await ask('Restore ' + file.name,
    'Writes the values of the backup that differ from those of ' + d.mac + '.', hasPassword(),
    'Restore');
  if (password === null) return;
  try {
    const j = await api('/api/restore', Object.assign(ref(d), { password, backup }), 'Restoring ' + d.mac);
    if (j.groups) renderDevice(j);
    showResult('Restore', j, el('div', { text: j.written.length === 0 ? 'the device already holds every value' :
      'values written: ' + j.written.join(', ') }));
  } catch (e) {
    showError('Restore', e.message);
  }
}

window.addEventListener('DOMContentLoaded', () => {
  $('refresh').addEventListener('click', search);
  $('reload').addEventListener('click', () => { $('result').hidden = true; readDevice(); });
  $('write').addEventListener('click', write);
  $('discard').addEventListener('click', () => {
    for (const input of $('config').querySelectorAll('input')) input.value = current.original[input.name];
    onEdit();
  });
  $('restart').addEventListener('click', () => command('RESETDEV', 'Restart',
    'Restart ' + current.device.mac + '? It is away for a moment.'));
  $('defaults').addEventListener('click', () => command('RESETDEVDEFAULT', 'Restore defaults',
    'Restore the factory defaults of ' + current.device.mac + '? Every setting is lost.'));
  $('backup').addEventListener('click', downloadBackup);
  $('restore-file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file) restoreBackup(file);
  });
  $('config').addEventListener('submit', (e) => e.preventDefault());
  setButtons();
  search();
});
