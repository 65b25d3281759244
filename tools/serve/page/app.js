// The page of krconfig serve. Everything the devices send is put on the page as text
// (textContent, input values), never as markup, and never used as a name in the page's own
// objects: keys live in Maps and arrays, so a key called __proto__, constructor or
// querySelectorAll is a key like any other.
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
  for (const child of children) if (child !== null && child !== undefined) node.append(child);
  return node;
}

const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);
// What a value shows as: empty text is said so.
const shown = (v) => (v === '' ? '(empty)' : v);

// ---- the token ------------------------------------------------------------------------------
// The printed address carries the token in its fragment, which the browser never sends. The page
// takes it once, keeps it for this tab (this origin only: scheme, host and port) and sends it in
// a header of its own requests; it never becomes a cookie, which a browser sends to every port.

const token = (() => {
  const m = /^#token=([0-9a-f]+)$/.exec(location.hash);
  if (m) {
    sessionStorage.setItem('krconfig-token', m[1]);
    history.replaceState(null, '', location.pathname);
  }
  return sessionStorage.getItem('krconfig-token') || '';
})();

function headers(json) {
  const h = { 'X-Krconfig-Token': token, 'X-Krconfig': '1' };
  if (json) h['Content-Type'] = 'application/json';
  return h;
}

// ---- requests and the busy indicator --------------------------------------------------------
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
    setButtons();
    if (!this.timer) this.timer = setInterval(() => this.poll(), 400);
  },
  stop() {
    this.count -= 1;
    if (this.count > 0) return;
    clearInterval(this.timer);
    this.timer = null;
    $('busy').hidden = true;
    setButtons();
  },
  show(text) {
    $('busy-text').textContent = text;
    $('busy').hidden = false;
  },
  async poll() {
    try {
      const r = await fetch('/api/status', { headers: headers(false) });
      if (!r.ok || this.count === 0) return;
      const s = await r.json();
      let text = this.label + '…';
      if (s.busy && s.waiting > 0) {
        text = 'Waiting: the library is busy ' + s.flow + ' (' +
          plural(s.waiting, 'request waits', 'requests wait') + ')';
      } else if (s.busy) {
        text = s.flow.charAt(0).toUpperCase() + s.flow.slice(1) + '…';
      }
      this.show(text);
    } catch (e) { /* the next poll tells */ }
  },
};

// An error of the API: its message, and the answer's other members (invalid, clashes, ...).
class ApiError extends Error {
  constructor(message, status, answer) {
    super(message);
    this.status = status;
    this.answer = answer || {};
  }
}

// POSTs the body to the API; resolves to the answer, or throws ApiError.
async function api(path, body, label) {
  busy.start(label);
  try {
    const r = await fetch(path, { method: 'POST', headers: headers(true), body: JSON.stringify(body || {}) });
    let j = null;
    try { j = await r.json(); } catch (e) { j = null; }
    if (!r.ok) throw new ApiError((j && j.error) || (r.status + ' ' + r.statusText), r.status, j);
    return j;
  } finally {
    busy.stop();
  }
}

// ---- dialog ---------------------------------------------------------------------------------

// Shows the dialog with the body (a node); resolves to the password typed ('' when none is
// asked), or null when cancelled.
function ask(title, body, withPassword, okText, danger) {
  const dialog = $('dialog');
  $('dialog-title').textContent = title;
  $('dialog-body').replaceChildren(typeof body === 'string' ? el('p', { text: body }) : body);
  $('dialog-password-row').hidden = !withPassword;
  $('dialog-password').value = '';
  $('dialog-ok').textContent = okText || 'OK';
  $('dialog-ok').className = danger ? 'danger-primary' : 'primary';
  $('dialog-ok').disabled = false;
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
    $('dialog-form').onsubmit = (e) => { e.preventDefault(); if (!$('dialog-ok').disabled) done(true); };
    $('dialog-cancel').onclick = () => done(false);
    dialog.onclose = () => done(false);
    dialog.showModal();
    (withPassword ? $('dialog-password') : $('dialog-ok')).focus();
  });
}

// A table of changes: key, old → new.
function changeTable(rows) {
  const body = el('tbody');
  for (const r of rows) {
    body.append(el('tr', { class: r.mark || '' }, el('td', { class: 'key', text: r.key }),
      el('td', { class: 'old', text: r.old }), el('td', { class: 'arrow', text: '→' }),
      el('td', { class: 'new', text: r.new })));
  }
  return el('table', { class: 'changes' },
    el('thead', {}, el('tr', {}, el('th', { text: 'Key' }), el('th', { text: 'Now' }), el('th'),
      el('th', { text: 'New' }))), body);
}

// ---- device list ----------------------------------------------------------------------------

let devices = [];
const listView = { column: 'ip', descending: false, filter: '' };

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

function ipNumber(ip) {
  const parts = String(ip || '').split('.').map(Number);
  return parts.length === 4 ? ((parts[0] * 256 + parts[1]) * 256 + parts[2]) * 256 + parts[3] : -1;
}

const columns = {
  ip: (a, b) => ipNumber(a.ip) - ipNumber(b.ip),
  mac: (a, b) => String(a.mac).localeCompare(String(b.mac)),
  type: (a, b) => a.type - b.type,
  family: (a, b) => String(a.family).localeCompare(String(b.family)),
  version: (a, b) => String(a.version).localeCompare(String(b.version), undefined, { numeric: true }),
};

function matches(d, text) {
  if (!text) return true;
  return [d.ip, d.mac, String(d.type), d.family, d.version]
    .some((v) => String(v || '').toLowerCase().includes(text));
}

// The devices as listed: filtered, sorted by the chosen column, and every device that shares
// its address with another right next to it (where the first of them falls).
function listedDevices() {
  const text = listView.filter.trim().toLowerCase();
  const shownIps = new Set(devices.filter((d) => d.clash && matches(d, text)).map((d) => d.ip));
  const kept = devices.filter((d) => matches(d, text) || (d.clash && shownIps.has(d.ip)));
  const order = columns[listView.column];
  kept.sort((a, b) => (listView.descending ? -1 : 1) * (order(a, b) || columns.mac(a, b)));
  const groups = new Map();
  kept.forEach((d, i) => {
    const group = d.clash ? 'ip ' + d.ip : 'row ' + i;
    if (!groups.has(group)) groups.set(group, []);
    groups.get(group).push(d);
  });
  return [...groups.values()].flat();
}

function renderDevices() {
  const body = $('devices').tBodies[0];
  body.replaceChildren();
  const listed = listedDevices();
  const clashes = devices.filter((d) => d.clash).length;
  $('search-note').textContent = devices.length === 0 ? 'No device answered the search.' :
    plural(devices.length, 'device', 'devices') + ' found' +
    (clashes ? '; ' + clashes + ' share an address with another device' : '') +
    (listed.length < devices.length ? '; ' + listed.length + ' shown' : '') + '.';
  for (const th of $('devices').tHead.rows[0].cells) {
    const sorted = th.dataset.sort === listView.column;
    th.setAttribute('aria-sort', sorted ? (listView.descending ? 'descending' : 'ascending') : 'none');
  }
  for (const d of listed) {
    const ipCell = el('td', { class: 'ip', text: d.ip || '-' });
    const row = el('tr', { dataset: { mac: d.mac, ip: d.ip } }, ipCell,
      el('td', { class: 'mac', text: d.mac }),
      el('td', { class: 'num', text: String(d.type) }),
      el('td', { class: 'family', text: d.family }),
      el('td', { class: 'version', text: d.version, title: d.version }));
    if (d.clash) {
      row.classList.add('clash');
      ipCell.title = 'another device answered from the same address';
      ipCell.append(el('span', { class: 'tag', text: 'clash' }));
    }
    if (current && sameDevice(current.device, d)) row.classList.add('selected');
    row.addEventListener('click', () => openDevice(d));
    body.append(row);
  }
}

// ---- one device -----------------------------------------------------------------------------

// The device open: its form's inputs and the values read last, both by key.
let current = null; // {device, inputs: Map(key → input), original: Map(key → value), secret: Set}

function ref(d) {
  return { mac: d.mac, ip: d.ip, type: d.type };
}

// The result of what was done, next to the write button (in view), red unless it all worked.
function showResult(action, ok, headline, details) {
  const box = $('result');
  box.className = 'result ' + (ok ? 'ok' : 'bad');
  box.replaceChildren(el('div', {}, el('span', { class: 'action', text: action + ': ' }),
    el('span', { class: 'code', text: headline })));
  for (const d of details || []) box.append(d);
  box.hidden = false;
  box.scrollIntoView({ block: 'nearest' });
}

function resultText(j) {
  return j.result ? j.result.text : '';
}

function clearMarks() {
  if (!current) return;
  for (const input of current.inputs.values()) {
    input.classList.remove('invalid', 'failed');
    const msg = input.parentNode.querySelector('.msg');
    msg.textContent = '';
    msg.hidden = true;
  }
}

// Marks the key's field with the message (kind: 'invalid' before a write, 'failed' after).
function markField(key, kind, message) {
  const input = current && current.inputs.get(key);
  if (!input) return false;
  input.classList.add(kind);
  const msg = input.parentNode.querySelector('.msg');
  msg.textContent = message;
  msg.hidden = false;
  return true;
}

async function openDevice(d) {
  current = { device: d, inputs: new Map(), original: new Map(), secret: new Set() };
  renderDevices();
  $('no-device').hidden = true;
  $('device').hidden = false;
  $('result').hidden = true;
  $('config').replaceChildren();
  $('device-name').textContent = d.mac;
  $('device-info').textContent = '';
  onEdit();
  await readDevice();
}

// The read of a device that restarts on a read asks first; the body says it may go ahead.
async function confirmRestartingRead(d, what) {
  if (!d.readRestarts) return {};
  const go = await ask(what + ' ' + d.mac, d.readNote || 'Reading this device restarts it.', false, what);
  return go === null ? null : { confirm: true };
}

async function readDevice() {
  const d = current.device;
  const extra = await confirmRestartingRead(d, 'Read');
  if (extra === null) return;
  try {
    const j = await api('/api/read', Object.assign(ref(d), extra), 'Reading ' + d.mac);
    if (j.result.code !== 1) {
      showResult('Read', false, resultText(j));
      return;
    }
    renderDevice(j);
  } catch (e) {
    showResult('Read', false, e.message);
  }
}

// The line under the device's name: family, type, MAC, address, version.
function showDeviceInfo(d) {
  $('device-info').textContent = [d.family + ' (type ' + d.type + ')', d.mac, d.ip,
    d.version].filter(Boolean).join(' · ');
}

function renderDevice(j) {
  const d = current.device;
  $('device-name').textContent = j.name || d.mac;
  showDeviceInfo(d);
  current.inputs = new Map();
  current.original = new Map();
  current.secret = new Set();
  const form = $('config');
  form.replaceChildren();
  let n = 0;
  for (const g of j.groups) {
    const set = el('fieldset', {}, el('legend', { text: g.title }));
    for (const f of g.fields) {
      const id = 'field-' + (n++);
      const input = el('input', { id, name: f.key, spellcheck: false, autocomplete: 'off' });
      input.dataset.key = f.key;
      if (f.secret) {
        input.type = 'password';
        input.placeholder = f.set ? 'set (type to change)' : 'not set';
        input.autocomplete = 'new-password';
        current.secret.add(f.key);
        current.original.set(f.key, '');
      } else {
        input.type = 'text';
        input.value = f.value;
        current.original.set(f.key, f.value);
      }
      if (f.readOnly) input.readOnly = true;
      input.addEventListener('input', onEdit);
      current.inputs.set(f.key, input);
      set.append(el('div', { class: 'field' }, el('label', { htmlFor: id, text: f.key, title: f.key }),
        input, el('div', { class: 'msg', hidden: true })));
    }
    form.append(set);
  }
  onEdit();
}

// The edited values, in the form's order: [[key, value], ...].
function changes() {
  const out = [];
  if (!current) return out;
  for (const [key, input] of current.inputs) {
    const changed = input.value !== current.original.get(key);
    input.classList.toggle('changed', changed);
    if (changed) out.push([key, input.value]);
  }
  return out;
}

function onEdit(e) {
  // A field typed in again loses the marks of the last check or write.
  if (e && e.target) {
    e.target.classList.remove('invalid', 'failed');
    const msg = e.target.parentNode.querySelector('.msg');
    if (msg) { msg.textContent = ''; msg.hidden = true; }
  }
  const n = changes().length;
  $('changes').textContent = n === 0 ? '' : plural(n, 'change', 'changes') + ' not written yet';
  setButtons();
}

function setButtons() {
  const working = busy.count > 0;
  const n = changes().length;
  $('write').disabled = working || n === 0;
  $('discard').disabled = working || n === 0;
  $('refresh').disabled = working;
  for (const a of deviceActions) $('action-' + a.id).disabled = working;
}

// How a value of the key shows in a dialog or a result (a secret never shows).
function valueText(key, value, isNew) {
  if (current.secret.has(key)) return isNew ? '(new value)' : '(not shown)';
  return shown(value);
}

// Marks the fields the check refused; true when there were any.
function markInvalid(invalid) {
  for (const v of invalid || []) {
    markField(v.key, 'invalid', v.reason || v.name || 'not stored as given');
  }
  // The first of them comes into view, ready to be typed again.
  const first = (invalid || []).length && current.inputs.get(invalid[0].key);
  if (first) {
    first.scrollIntoView({ block: 'center' });
    first.focus({ preventScroll: true });
  }
  return (invalid || []).length > 0;
}

function invalidList(invalid) {
  return el('ul', {}, ...invalid.map((v) => el('li', {
    text: v.key + ' = ' + JSON.stringify(v.value !== undefined ? v.value : current.inputs.get(v.key).value) +
      ': ' + (v.reason || v.name || 'not stored as given'),
  })));
}

function clashText(c) {
  const w = c.with || {};
  return c.key + ' ' + c.value + ' is the address of ' + (w.mac || 'another device') +
    (w.family ? ' (' + w.family + (w.type !== undefined ? ', type ' + w.type : '') + ')' : '');
}

// A device that keeps a password lists PASS among its values; the others are written with the
// empty password, which is not asked for.
function hasPassword() {
  return current.inputs.has('PASS');
}

async function write() {
  const edits = changes();
  if (edits.length === 0) return;
  const d = current.device;
  const values = Object.fromEntries(edits); // own members, whatever the keys are called
  clearMarks();
  $('result').hidden = true;
  // The device checks every value first: what it would not store as given is marked at its
  // field, and nothing is written.
  let check = null;
  try {
    check = await api('/api/check', Object.assign(ref(d), { values }), 'Checking the values');
  } catch (e) {
    if (e.status !== 404) {
      if (markInvalid(e.answer.invalid)) {
        showResult('Check', false, 'nothing written', [invalidList(e.answer.invalid)]);
      } else {
        showResult('Check', false, e.message);
      }
      return;
    }
  }
  if (check && markInvalid(check.invalid)) {
    showResult('Check', false, 'nothing written: ' +
      plural(check.invalid.length, 'value the device would not store as given',
        'values the device would not store as given'), [invalidList(check.invalid)]);
    return;
  }
  const unchanged = new Set((check && check.unchanged) || []);
  const clashes = (check && check.clashes) || [];
  const rows = edits.map(([key, value]) => ({
    key, old: valueText(key, current.original.get(key), false), new: valueText(key, value, true),
    mark: unchanged.has(key) ? 'same' : '',
  }));
  const body = el('div', {}, el('p', { text: 'To ' + d.mac + (d.ip ? ' (' + d.ip + ')' : '') + ':' }),
    changeTable(rows));
  if (unchanged.size) {
    body.append(el('p', { class: 'note', text: 'Already held by the device, not sent: ' + [...unchanged].join(', ') }));
  }
  for (const c of clashes) body.append(el('p', { class: 'warning', text: '⚠ ' + clashText(c) }));
  const password = await ask('Write ' + plural(edits.length, 'value', 'values'), body, hasPassword(),
    clashes.length ? 'Write anyway' : 'Write', clashes.length > 0);
  if (password === null) return;
  try {
    const request = Object.assign(ref(d), { values, password });
    if (clashes.length) request.allowClash = true;
    const j = await api('/api/write', request, 'Writing ' + d.mac);
    showWrite(j, edits);
  } catch (e) {
    if (markInvalid(e.answer.invalid)) {
      showResult('Write', false, 'nothing written', [invalidList(e.answer.invalid)]);
    } else if (e.answer.clashes) {
      showResult('Write', false, e.message, [el('ul', {}, ...e.answer.clashes.map((c) => el('li', { text: clashText(c) })))]);
    } else {
      showResult('Write', false, e.message);
    }
  }
}

// The write's answer: the form as read back, the result next to the button, every value that
// did not read back as written marked at its field and in red.
function showWrite(j, edits) {
  if (j.nothingToWrite) {
    showResult('Write', true, 'nothing to write: the device holds these values already');
    if (j.groups) renderDevice(j);
    return;
  }
  if (j.groups) renderDevice(j);
  const written = j.written || [];
  // A write the device refused wrote nothing: the values read back are the old ones.
  const refused = j.step === 'read' || (j.result && j.result.code !== 1);
  const failed = refused ? [] : written.filter((w) => !w.matches);
  const ok = j.ok !== undefined ? j.ok : (!refused && j.readBack !== false && failed.length === 0);
  const list = el('ul');
  for (const w of written) {
    const secret = w.secret || current.secret.has(w.key);
    // The answer names old, wanted and read; an older shape only the value read.
    const read = w.read !== undefined ? w.read : (secret ? '' : w.value);
    const wanted = w.wanted !== undefined ? w.wanted : (edits.find(([k]) => k === w.key) || [])[1];
    const old = w.old !== undefined ? w.old : (refused ? read : undefined);
    let line = w.key + ': ' + (old !== undefined ? shown(old) + ' → ' : '') + shown(wanted);
    if (secret) line = w.key + ': (new value)';
    if (refused) line += ' (not written)';
    else if (!w.matches) line += secret ? ', did not read back as written' : ', reads back ' + shown(read);
    list.append(el('li', { class: !refused && !w.matches ? 'failed' : '', text: line }));
    if (!refused && !w.matches) {
      markField(w.key, 'failed', secret ? 'did not read back as written' : 'reads back ' + JSON.stringify(read) +
        ', not ' + JSON.stringify(wanted));
    }
  }
  const notes = [];
  if (j.step === 'read') notes.push(el('div', { text: 'The device did not answer the read before the write: nothing was written.' }));
  else if (refused) notes.push(el('div', { text: 'The device refused the write: nothing was written.' }));
  if (j.readBack === false) notes.push(el('div', { text: 'The device did not answer the read after the write: what it holds is not known.' }));
  let headline = resultText(j) || (ok ? 'ok' : 'failed');
  if (!ok && !refused) {
    headline = 'failed: ' + (failed.length ? plural(failed.length, 'value reads', 'values read') +
      ' back different' : 'not read back');
  }
  showResult(j.step === 'read' ? 'Read before the write' : 'Write', ok, headline, notes.concat(written.length ? [list] : []));
  if (!ok && j.result && j.result.code !== 1 && j.groups) {
    // Keep what the person typed, so a wrong password is simply retyped.
    for (const [key, value] of edits) {
      const input = current.inputs.get(key);
      if (input && !input.readOnly) input.value = value;
    }
    onEdit();
  }
}

async function command(cmd, title, text, danger) {
  const d = current.device;
  if (await ask(title + ' ' + d.mac, text, false, title, danger) === null) return;
  try {
    const j = await api('/api/command', Object.assign(ref(d), { command: cmd }), title + ' ' + d.mac);
    showResult(title, j.result && j.result.code === 1, resultText(j));
  } catch (e) {
    showResult(title, false, e.message);
  }
}

async function downloadBackup() {
  const d = current.device;
  const extra = await confirmRestartingRead(d, 'Back up');
  if (extra === null) return;
  try {
    const j = await api('/api/backup', Object.assign(ref(d), extra), 'Backing up ' + d.mac);
    if (j.result.code !== 1) {
      showResult('Backup', false, resultText(j));
      return;
    }
    const text = JSON.stringify(j.backup, null, 2) + '\n';
    const link = el('a', {
      href: URL.createObjectURL(new Blob([text], { type: 'application/json' })),
      download: 'backup-' + d.mac.replace(/:/g, '') + '-' + String(j.backup.time).replace(/[^0-9A-Za-z-]/g, '') + '.json',
    });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    showResult('Backup', true, resultText(j), [el('div', { text: plural(Object.keys(j.backup.values).length,
      'value', 'values') + ' saved (secrets are never part of a backup)' })]);
  } catch (e) {
    showResult('Backup', false, e.message);
  }
}

// ---- restore --------------------------------------------------------------------------------
// The file is checked by the server first (a preview writes nothing): the dialog shows every
// value old → new, what differs between the backup's device and this one, and the choices a
// replacement device needs; the restore runs only after that.

async function restoreBackup(file) {
  const d = current.device;
  let backup;
  try {
    backup = JSON.parse(await file.text());
  } catch (e) {
    showResult('Restore', false, file.name + ' is not a JSON file');
    return;
  }
  const from = (backup && backup.device) || {};
  const options = { replacement: false, withAddress: false, force: false };
  const body = el('div');
  const preview = el('div', { class: 'preview' });
  const choice = (name, text) => {
    const box = el('input', { type: 'checkbox', name });
    box.addEventListener('change', () => { options[name] = box.checked; update(); });
    return el('label', { class: 'choice' }, box, el('span', { text }));
  };
  body.append(el('p', { text: file.name + ': a backup of ' + (from.mac || '?') +
    (from.type !== undefined ? ' (type ' + from.type + ')' : '') + (from.time || backup.time ? ', ' + (from.time || backup.time) : '') }));
  if (from.mac && from.mac !== d.mac) {
    body.append(choice('replacement', d.mac + ' replaces ' + from.mac + ' (its MAC is never written)'));
  }
  body.append(choice('withAddress', 'Also write the backup\'s address (IP)'));
  const forceRow = choice('force', 'Restore anyway: only the keys both devices have');
  forceRow.hidden = true;
  body.append(forceRow, preview);

  let last = null;
  async function update() {
    $('dialog-ok').disabled = true;
    try {
      last = await api('/api/restore', Object.assign(ref(d), { backup, password: '', preview: true }, options),
        'Checking the backup');
    } catch (e) {
      last = Object.assign({ refused: true, error: e.message }, e.answer);
    }
    renderPreview(preview, last, forceRow);
    $('dialog-ok').disabled = !!last.refused || !(last.changes || []).length ||
      (last.invalid || []).length > 0;
  }
  const asked = ask('Restore onto ' + d.mac, body, hasPassword(), 'Restore');
  await update();
  const password = await asked;
  if (password === null) return;
  try {
    const j = await api('/api/restore', Object.assign(ref(d), { backup, password }, options), 'Restoring ' + d.mac);
    const edits = (j.changes || []).map((c) => [c.key, c.new]);
    showWrite(Object.assign({}, j), edits);
    $('result').querySelector('.action').textContent = 'Restore: ';
  } catch (e) {
    if (markInvalid(e.answer.invalid)) showResult('Restore', false, 'nothing written', [invalidList(e.answer.invalid)]);
    else showResult('Restore', false, e.message);
  }
}

function renderPreview(box, p, forceRow) {
  box.replaceChildren();
  const differences = p.differences || [];
  // Forcing is for a backup of another kind of device; another unit's MAC has its own choice.
  forceRow.hidden = !(p.preview && differences.length) && !forceRow.querySelector('input').checked;
  if (p.error) box.append(el('p', { class: 'warning', text: p.error }));
  if (differences.length) {
    box.append(el('p', { text: 'The backup\'s device and this one differ:' }),
      el('ul', {}, ...differences.map((t) => el('li', { text: typeof t === 'string' ? t : JSON.stringify(t) }))));
  }
  for (const n of p.notes || []) box.append(el('p', { class: 'note', text: n }));
  if (p.invalid && p.invalid.length) box.append(el('p', { class: 'warning', text: 'Values this device would not store as given:' }), invalidList(p.invalid));
  const changes = p.changes || [];
  if (!p.refused && !p.error) {
    box.append(changes.length ? changeTable(changes.map((c) => ({ key: c.key, old: valueText(c.key, c.old, false),
      new: valueText(c.key, c.new, true) }))) : el('p', { text: 'Nothing to write: the device holds every value of the backup.' }));
  }
}

// ---- the device's actions -------------------------------------------------------------------
// One button each in the device's bar, disabled while a request runs; an action is a few lines
// here and its function.

const deviceActions = [
  { id: 'reload', label: 'Read again', run: () => { $('result').hidden = true; clearMarks(); readDevice(); } },
  { id: 'backup', label: 'Download backup', run: downloadBackup },
  { id: 'restore', label: 'Restore backup…', run: () => $('restore-file').click() },
  { id: 'restart', label: 'Restart', run: () => command('RESETDEV', 'Restart',
    'Restart ' + current.device.mac + '? It is away for a moment.') },
  { id: 'defaults', label: 'Restore defaults', danger: true, run: () => command('RESETDEVDEFAULT',
    'Restore defaults', 'Restore the factory defaults of ' + current.device.mac + '? Every setting is lost.', true) },
];

window.addEventListener('DOMContentLoaded', () => {
  if (!token) $('no-token').hidden = false;
  for (const a of deviceActions) {
    const button = el('button', { type: 'button', id: 'action-' + a.id, text: a.label, class: a.danger ? 'danger' : '' });
    button.addEventListener('click', () => a.run());
    $('actions').append(button);
  }
  $('refresh').addEventListener('click', search);
  $('write').addEventListener('click', write);
  $('discard').addEventListener('click', () => {
    for (const [key, input] of current.inputs) input.value = current.original.get(key);
    clearMarks();
    onEdit();
  });
  $('filter').addEventListener('input', (e) => { listView.filter = e.target.value; renderDevices(); });
  for (const th of $('devices').tHead.rows[0].cells) {
    th.querySelector('button').addEventListener('click', () => {
      listView.descending = listView.column === th.dataset.sort ? !listView.descending : false;
      listView.column = th.dataset.sort;
      renderDevices();
    });
  }
  $('restore-file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file) restoreBackup(file);
  });
  setButtons();
  if (token) search();
});
