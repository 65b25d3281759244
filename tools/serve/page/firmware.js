// The page's "Update firmware…" action for the device shown: the image uploaded in pieces, what
// the update will do confirmed, then its progress until the device is back with its version.
// Uses the page's api(), ask(), el(), busy, search() and the device shown (current) of app.js.
'use strict';

const firmware = {
  pieceBytes: 96 * 1024, // base64 of a piece stays well below the server's body limit
  pollMs: 250,
  steps: {
    mode: 'waiting for the device to be ready', ready: 'sending', frames: 'sending',
    sent: 'image sent', search: 'waiting for the device to come back',
  },

  base64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  },

  show(className, ...children) {
    const box = document.getElementById('result');
    box.className = 'result ' + className;
    box.replaceChildren(...children);
    box.hidden = false;
  },

  progress(text, value, max) {
    this.show('', el('span', { text }), el('progress', { id: 'firmware-progress', value, max }));
  },

  enable(on) {
    document.getElementById('firmware-file').disabled = !on;
    document.querySelector('label[for="firmware-file"]').classList.toggle('disabled', !on);
  },

  async run(file) {
    const d = current.device;
    const ref = { mac: d.mac, ip: d.ip, type: d.type };
    this.enable(false);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (bytes.length === 0) throw new Error(file.name + ' is empty');
      for (let offset = 0; offset < bytes.length; offset += this.pieceBytes) {
        this.progress('Uploading ' + file.name + '…', offset, bytes.length);
        const piece = bytes.subarray(offset, offset + this.pieceBytes);
        await api('/api/firmware/upload', Object.assign({ name: file.name, size: bytes.length,
          offset, data: this.base64(piece) }, ref), 'Uploading ' + file.name);
      }
      const plan = await api('/api/firmware/prepare', ref, 'Searching for ' + d.mac);
      if (plan.error) throw new Error(plan.error);
      const what = plan.device.mac + ' (' + plan.device.ip + '), type ' + plan.device.type + ' (' +
        plan.device.family + '), version ' + (plan.version || 'unknown') + ': ' + plan.image.name +
        ', ' + plan.image.size + ' bytes in ' + plan.summary + ', ' + plan.form + ' form, update port ' +
        plan.port + '.';
      if (await ask('Update firmware', what, false, 'Update') === null) {
        document.getElementById('result').hidden = true;
        return;
      }
      await api('/api/firmware/start', ref, 'Updating the firmware of ' + d.mac);
      busy.start('Updating the firmware of ' + d.mac);
      let p;
      try {
        for (;;) {
          const r = await fetch('/api/firmware', { credentials: 'same-origin' });
          p = await r.json();
          if (p.state !== 'running') break;
          this.progress('Updating firmware: ' + p.frame + ' of ' + p.frames + ' frames, ' +
            (this.steps[p.step] || p.step) + '…', p.frame, p.frames);
          await new Promise((resolve) => setTimeout(resolve, this.pollMs));
        }
      } finally {
        busy.stop();
      }
      if (p.state === 'done') {
        this.show('ok', el('span', { text: 'Firmware updated: ' }),
          el('span', { class: 'code', id: 'firmware-versions', text: (p.before || '?') + ' → ' + p.after }),
          el('div', { text: p.frames + ' frames, ' + p.resends + ' sent again, ' + p.seconds.toFixed(2) + ' s' }));
        search(); // the list shows the version the device came back with
      } else {
        this.show('bad', el('span', { text: 'Firmware update failed: ' }),
          el('span', { class: 'code', text: p.message }));
      }
    } catch (e) {
      this.show('bad', el('span', { text: 'Firmware update: ' }), el('span', { class: 'code', text: e.message }));
    } finally {
      this.enable(true);
    }
  },
};

window.addEventListener('DOMContentLoaded', () => {
  const input = document.getElementById('firmware-file');
  input.addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file && current) firmware.run(file);
  });
});
