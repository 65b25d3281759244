// The page's "Update firmware…" action for the device shown: the image uploaded in pieces, what
// the update will do confirmed, then its progress until the device is back with its version.
// One entry of app.js's deviceActions; uses its $(), el(), api(), headers(), ask(), busy,
// showResult(), search(), devices, sameDevice(), showDeviceInfo() and the device shown (current).
'use strict';

const firmware = {
  pieceBytes: 512 * 1024, // the server takes pieces of up to 768 KiB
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

  // The progress where the result of an action shows: next to what it is about, in view.
  progress(text, value, max) {
    const box = $('result');
    box.className = 'result';
    box.replaceChildren(el('span', { text }), el('progress', { id: 'firmware-progress', value, max }));
    box.hidden = false;
    box.scrollIntoView({ block: 'nearest' });
  },

  // The progress of the update under way; answered at once, even while the device is busy.
  async state() {
    const r = await fetch('/api/firmware', { headers: headers(false) });
    let j = null;
    try { j = await r.json(); } catch (e) { j = null; }
    if (!r.ok) throw new Error((j && j.error) || (r.status + ' ' + r.statusText));
    return j;
  },

  async run(file) {
    const d = current.device;
    const ref = { mac: d.mac, ip: d.ip, type: d.type };
    let plan;
    // Busy from the first piece to the plan: no other action starts between the pieces.
    busy.start('Uploading ' + file.name);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (bytes.length === 0) throw new Error(file.name + ' is empty');
      for (let offset = 0; offset < bytes.length; offset += this.pieceBytes) {
        this.progress('Uploading ' + file.name + '…', offset, bytes.length);
        const piece = bytes.subarray(offset, offset + this.pieceBytes);
        await api('/api/firmware/upload', Object.assign({ name: file.name, size: bytes.length,
          offset, data: this.base64(piece) }, ref), 'Uploading ' + file.name);
      }
      plan = await api('/api/firmware/prepare', ref, 'Searching for ' + d.mac);
      if (plan.error) throw new Error(plan.error);
    } catch (e) {
      showResult('Firmware update', false, e.message);
      return;
    } finally {
      busy.stop();
    }
    $('result').hidden = true;
    const what = plan.device.mac + ' (' + plan.device.ip + '), type ' + plan.device.type + ' (' +
      plan.device.family + '), version ' + (plan.version || 'unknown') + ': ' + plan.image.name +
      ', ' + plan.image.size + ' bytes in ' + plan.summary + ', ' + plan.form + ' form, update port ' +
      plan.port + '.';
    if (await ask('Update the firmware of ' + d.mac, what, false, 'Update') === null) return;
    busy.start('Updating the firmware of ' + d.mac);
    let p;
    try {
      await api('/api/firmware/start', ref, 'Updating the firmware of ' + d.mac);
      for (;;) {
        p = await this.state();
        if (p.state !== 'running') break;
        this.progress('Updating firmware: ' + p.frame + ' of ' + p.frames + ' frames, ' +
          (this.steps[p.step] || p.step) + '…', p.frame, p.frames);
        await new Promise((resolve) => setTimeout(resolve, this.pollMs));
      }
    } catch (e) {
      showResult('Firmware update', false, e.message);
      return;
    } finally {
      busy.stop();
    }
    if (p.state === 'done') {
      showResult('Firmware updated', true, (p.before || '?') + ' → ' + p.after,
        [el('div', { text: p.frames + ' frames, ' + p.resends + ' sent again, ' + p.seconds.toFixed(2) + ' s' })]);
      // The list, and the line under the device's name, show the version it came back with.
      await search();
      const back = devices.find((x) => sameDevice(x, d));
      if (back && current && sameDevice(current.device, d)) {
        current.device = back;
        showDeviceInfo(back);
      }
    } else {
      showResult('Firmware update failed', false, p.message || p.state,
        p.step ? [el('div', { text: 'at step ' + (this.steps[p.step] || p.step) })] : []);
    }
  },
};

// After "Restore backup…": the actions that take a file sit together.
deviceActions.splice(deviceActions.findIndex((a) => a.id === 'restore') + 1, 0,
  { id: 'firmware', label: 'Update firmware…', run: () => $('firmware-file').click() });

window.addEventListener('DOMContentLoaded', () => {
  $('firmware-file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file && current) firmware.run(file);
  });
});
