// The playground page: loads the effect's WebAssembly module, builds the
// parameter panel from the module's own parameter list, feeds it the demo
// figure, a clip or picture the user opens, or the camera, and draws its
// frames into the canvas.
//
// The address carries the settings, so a look can be shared:
//   index.html?Density=0.5&Material=Water      parameters by name (options by name)
//   &size=960x540                              the picture size (default 640x360)
//   &bpm=128                                   the tempo sent to the effect
//   &clock=fixed&fps=30&frames=90              a fixed clock: frame k at k/fps seconds,
//                                              drawn one after another whatever the
//                                              display does (and stopping after `frames`),
//                                              as the render tool does; a change of
//                                              setting starts again at frame 0
//   &passtimes=1                               the effect's GPU stage times in the console
//                                              every 30 frames (FX_PASS_TIMES)
'use strict';

(function () {
  const FF_TYPE_BOOLEAN = 0, FF_TYPE_EVENT = 1, FF_TYPE_OPTION = 11, FF_TYPE_TEXT = 100, FF_TYPE_FILE = 14;
  const PAGE_KEYS = ['size', 'bpm', 'clock', 'fps', 'frames', 'passtimes'];
  const query = new URLSearchParams(location.search);

  const $ = (id) => document.getElementById(id);
  const canvas = $('effect');
  const state = {
    ready: false,
    error: '',
    frame: 0,          // frames drawn by the current instance
    playing: true,
    fixed: query.get('clock') === 'fixed',
    fps: positive(query.get('fps'), 30),
    stopAt: Math.floor(positive(query.get('frames'), 0)),
    bpm: positive(query.get('bpm'), 120),
    width: 640,
    height: 360,
    clock: 0,          // seconds of play so far (real-time clock)
    source: 'demo',
    params: [],
    values: [],
  };
  window.zyn = { state };

  function positive(text, fallback) {
    const v = Number(text);
    return text !== null && Number.isFinite(v) && v > 0 ? v : fallback;
  }

  function showMessage(text) {
    const m = $('message');
    m.textContent = text;
    m.hidden = false;
    state.error = text;
    $('transport').hidden = true;
    $('sources').hidden = true;
    $('panel').hidden = true;
  }

  const size = /^(\d{2,4})x(\d{2,4})$/.exec(query.get('size') || '');
  if (size) {
    state.width = Math.min(4096, Math.max(16, Number(size[1])));
    state.height = Math.min(4096, Math.max(16, Number(size[2])));
  }

  // The browser must offer WebGL2 before anything is loaded.
  const probe = document.createElement('canvas').getContext('webgl2');
  if (!probe) {
    showMessage('This browser offers no WebGL2, which Zyn Glintcast needs to run. ' +
                'Try a current Chrome, Edge, Firefox or Safari with hardware acceleration switched on.');
    return;
  }
  const lost = probe.getExtension('WEBGL_lose_context');
  if (lost) lost.loseContext();

  const START_MESSAGES = {
    1: 'This browser offers no WebGL2, which Zyn Glintcast needs to run.',
    2: 'This browser\'s WebGL2 cannot render into float textures (the EXT_color_buffer_float extension ' +
       'is missing). Zyn Glintcast keeps its analysis fields and debris in them, so it cannot run here.',
    3: 'The effect module failed to initialise.',
    4: 'This browser\'s WebGL2 cannot filter float textures (the OES_texture_float_linear extension ' +
       'is missing). Zyn Glintcast reads its analysis fields through it, so it cannot run here.',
  };

  // Lines the module writes: shader and start-up failures are errors.
  function moduleLine(text) {
    if (/Shader error: |^Zyn Glintcast: /.test(text)) console.error(text);
    else console.log(text);
  }

  window.Module = {
    print: moduleLine,
    printErr: moduleLine,
    // The effect's clock follows the time the page sends (as FX_DEMO_CLOCK
    // makes it do for the render tool), so pausing the page pauses the look.
    preRun: [function () {
      Module.ENV.FX_DEMO_CLOCK = '1';
      if (query.has('passtimes')) Module.ENV.FX_PASS_TIMES = '1';
    }],
    onRuntimeInitialized: start,
    onAbort: (what) => showMessage('The effect stopped: ' + what),
  };
  const script = document.createElement('script');
  script.src = 'zyn-glintcast.js';
  script.onerror = () => showMessage('zyn-glintcast.js could not be loaded.');
  document.body.appendChild(script);

  let api = null;

  function start() {
    api = {
      start: Module.cwrap('zyn_start', 'number', ['string', 'number', 'number']),
      parameters: Module.cwrap('zyn_parameters', 'string', []),
      instantiate: Module.cwrap('zyn_instantiate', 'number', []),
      set: Module.cwrap('zyn_set_parameter', null, ['number', 'number']),
      get: Module.cwrap('zyn_get_parameter', 'number', ['number']),
      frame: Module.cwrap('zyn_frame', 'number', ['number', 'number', 'number', 'number']),
      pixels: Module.cwrap('zyn_read_pixels', 'number', []),
      finish: Module.cwrap('zyn_finish', null, []),
    };
    const started = api.start('#effect', state.width, state.height);
    if (started !== 0) {
      showMessage(START_MESSAGES[started] || 'The effect could not start.');
      return;
    }
    if (!api.instantiate()) {
      showMessage('The effect could not start in this browser\'s WebGL2 (see the console for the reason).');
      return;
    }
    state.params = JSON.parse(api.parameters());
    state.values = state.params.map((p) => p.default);
    readSettings();
    buildPanel();
    // Sent before the first frame, as a host sends its settings.
    for (const p of state.params) api.set(p.index, state.values[p.index]);
    state.frame = 0;
    state.ready = true;
    wireControls();
    requestAnimationFrame(tick);
  }

  // ---- Settings and the address ---------------------------------------------

  function readSettings() {
    for (const [key, text] of query) {
      const p = state.params.find((q) => q.name.toLowerCase() === key.toLowerCase());
      if (!p) continue;
      const v = parseValue(p, text);
      if (v !== null) state.values[p.index] = v;
    }
  }

  function parseValue(p, text) {
    if (p.type === FF_TYPE_OPTION) {
      const i = p.options.findIndex((o) => o.toLowerCase() === text.toLowerCase());
      if (i >= 0) return i;
      const n = Number(text);
      return Number.isInteger(n) && n >= 0 && n < p.options.length ? n : null;
    }
    if (p.type === FF_TYPE_BOOLEAN || p.type === FF_TYPE_EVENT) return /^(1|on|true|yes)$/i.test(text) ? 1 : 0;
    const n = Number(text);
    return Number.isFinite(n) ? Math.min(p.max, Math.max(p.min, n)) : null;
  }

  function formatValue(p, v) {
    if (p.type === FF_TYPE_OPTION) return p.options[v] || String(v);
    if (p.type === FF_TYPE_BOOLEAN || p.type === FF_TYPE_EVENT) return v ? 'on' : 'off';
    return String(Number(v.toFixed(4)));
  }

  function writeAddress() {
    const q = new URLSearchParams();
    for (const key of PAGE_KEYS) if (query.has(key)) q.set(key, query.get(key));
    for (const p of state.params)
      if (state.values[p.index] !== p.default) q.set(p.name, formatValue(p, state.values[p.index]));
    const text = q.toString();
    history.replaceState(null, '', text ? '?' + text : location.pathname);
  }

  // ---- The panel ----------------------------------------------------------------

  function buildPanel() {
    const form = $('params');
    form.textContent = '';
    for (const p of state.params) {
      if (p.type === FF_TYPE_TEXT || p.type === FF_TYPE_FILE) continue;
      const row = document.createElement('div');
      row.className = 'param';
      const label = document.createElement('label');
      label.textContent = p.display;
      label.htmlFor = 'param-' + p.index;
      row.appendChild(label);
      let control;
      if (p.type === FF_TYPE_OPTION) {
        control = document.createElement('select');
        p.options.forEach((name, i) => control.add(new Option(name, String(i))));
        control.addEventListener('change', () => change(p, Number(control.value)));
      } else if (p.type === FF_TYPE_BOOLEAN || p.type === FF_TYPE_EVENT) {
        control = document.createElement('input');
        control.type = 'checkbox';
        control.addEventListener('change', () => change(p, control.checked ? 1 : 0));
      } else {
        control = document.createElement('input');
        control.type = 'range';
        control.min = String(p.min);
        control.max = String(p.max);
        control.step = 'any';
        const out = document.createElement('output');
        out.id = 'value-' + p.index;
        control.addEventListener('input', () => change(p, Number(control.value)));
        row.appendChild(control);
        row.appendChild(out);
      }
      control.id = 'param-' + p.index;
      control.name = p.name;
      if (!row.contains(control)) row.appendChild(control);
      form.appendChild(row);
    }
    showValues();
  }

  function showValues() {
    for (const p of state.params) {
      const control = $('param-' + p.index);
      if (!control) continue;
      const v = state.values[p.index];
      if (control.type === 'checkbox') control.checked = !!v;
      else control.value = String(v);
      const out = $('value-' + p.index);
      if (out) out.textContent = formatValue(p, v);
    }
  }

  function change(p, v) {
    state.values[p.index] = v;
    api.set(p.index, v);
    const out = $('value-' + p.index);
    if (out) out.textContent = formatValue(p, v);
    writeAddress();
    if (state.fixed) restart();
  }

  // A fixed clock draws frame k the same whatever came before: a new
  // instance with the current settings, from frame 0.
  function restart() {
    api.instantiate();
    state.frame = 0;
    state.clock = 0;
  }

  // ---- Inputs ---------------------------------------------------------------------

  const staging = document.createElement('canvas');
  const stagingCtx = staging.getContext('2d');
  let media = null;     // the open video or image element
  let camera = null;    // the camera's stream

  function useSource(name, element, label) {
    if (media && media.tagName === 'VIDEO' && media !== element) media.pause();
    if (camera && name !== 'camera') {
      camera.getTracks().forEach((t) => t.stop());
      camera = null;
    }
    media = element;
    state.source = name;
    Module.zynSource = element ? staging : null;
    $('src-demo').classList.toggle('on', name === 'demo');
    $('src-camera').classList.toggle('on', name === 'camera');
    $('source-name').textContent = label || '';
    if (state.fixed) restart();
  }

  function openFile(file) {
    if (!file) return;
    const url = URL.createObjectURL(file);
    if (file.type.startsWith('image/')) {
      const img = new Image();
      img.onload = () => useSource('file', img, file.name);
      img.onerror = () => ($('source-name').textContent = file.name + ': not a picture this browser can read');
      img.src = url;
    } else {
      const video = document.createElement('video');
      video.muted = true;
      video.loop = true;
      video.playsInline = true;
      video.onloadeddata = () => {
        useSource('file', video, file.name);
        if (state.playing) video.play().catch(() => {});
      };
      video.onerror = () => ($('source-name').textContent = file.name + ': not a video this browser can play');
      video.src = url;
    }
  }

  async function openCamera() {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      $('source-name').textContent = 'this browser gives no camera access here';
      return;
    }
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ video: { width: state.width, height: state.height } });
      const video = document.createElement('video');
      video.muted = true;
      video.playsInline = true;
      video.srcObject = stream;
      await video.play();
      camera = stream;
      useSource('camera', video, 'camera');
    } catch (e) {
      $('source-name').textContent = 'no camera: ' + (e && e.message ? e.message : e);
    }
  }

  // The open picture, fitted whole into the effect's size (transparent
  // around it), as the effect's input.
  function stageMedia() {
    const w = media.videoWidth || media.naturalWidth || media.width;
    const h = media.videoHeight || media.naturalHeight || media.height;
    if (!w || !h || (media.tagName === 'VIDEO' && media.readyState < 2)) return false;
    if (staging.width !== state.width || staging.height !== state.height) {
      staging.width = state.width;
      staging.height = state.height;
    }
    const s = Math.min(state.width / w, state.height / h);
    const dw = w * s, dh = h * s;
    stagingCtx.clearRect(0, 0, state.width, state.height);
    stagingCtx.drawImage(media, (state.width - dw) / 2, (state.height - dh) / 2, dw, dh);
    return true;
  }

  // ---- Frames ---------------------------------------------------------------------

  let last = null;
  const rate = { frames: 0, since: performance.now() };

  function barPhase(seconds, bpm) {
    const bars = seconds * bpm / 240;
    return bars - Math.floor(bars);
  }

  function drawFrame() {
    const useDemo = state.source === 'demo' || !media;
    if (!useDemo && !stageMedia()) return false;
    const t = state.fixed ? state.frame / state.fps : state.clock;
    const ok = api.frame(useDemo ? 1 : 0, t, state.bpm, Math.fround(barPhase(t, state.bpm)));
    if (ok) {
      state.frame += 1;
      rate.frames += 1;
    }
    return ok;
  }

  function tick(now) {
    requestAnimationFrame(tick);
    if (last !== null && state.playing && !state.fixed) state.clock += Math.min(0.25, (now - last) / 1000);
    last = now;
    const due = state.playing && (!state.fixed || state.stopAt === 0 || state.frame < state.stopAt);
    if (due) drawFrame();
    if (now - rate.since >= 1000) {
      const fps = (rate.frames * 1000) / (now - rate.since);
      $('rate').textContent = !state.playing ? 'paused'
        : state.fixed && state.stopAt && state.frame >= state.stopAt ? 'stopped at frame ' + state.frame
        : fps.toFixed(1) + ' fps';
      state.rate = fps;
      rate.frames = 0;
      rate.since = now;
    }
  }

  // ---- Controls ---------------------------------------------------------------

  function wireControls() {
    $('play').addEventListener('click', () => {
      state.playing = !state.playing;
      $('play').textContent = state.playing ? 'Pause' : 'Play';
      if (media && media.tagName === 'VIDEO' && state.source === 'file') {
        if (state.playing) media.play().catch(() => {});
        else media.pause();
      }
    });
    $('save').addEventListener('click', () => {
      canvas.toBlob((blob) => {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = 'zyn-glintcast.png';
        a.click();
        setTimeout(() => URL.revokeObjectURL(a.href), 1000);
      }, 'image/png');
    });
    $('link').addEventListener('click', () => {
      if (navigator.clipboard) navigator.clipboard.writeText(location.href).catch(() => {});
    });
    $('reset').addEventListener('click', () => {
      for (const p of state.params) {
        state.values[p.index] = p.default;
        api.set(p.index, p.default);
      }
      showValues();
      writeAddress();
      if (state.fixed) restart();
    });
    $('src-demo').addEventListener('click', () => useSource('demo', null, ''));
    $('src-file').addEventListener('change', (e) => openFile(e.target.files[0]));
    $('src-camera').addEventListener('click', openCamera);
    const view = $('view');
    view.addEventListener('dragover', (e) => {
      e.preventDefault();
      view.classList.add('dragging');
      $('drop-hint').hidden = false;
    });
    view.addEventListener('dragleave', () => {
      view.classList.remove('dragging');
      $('drop-hint').hidden = true;
    });
    view.addEventListener('drop', (e) => {
      e.preventDefault();
      view.classList.remove('dragging');
      $('drop-hint').hidden = true;
      openFile(e.dataTransfer.files[0]);
    });
  }

  // ---- For scripts driving the page (the browser test) --------------------------

  // The canvas's picture as premultiplied RGBA, rows top-down, in base64.
  window.zyn.pixels = function () {
    const n = state.width * state.height * 4;
    const ptr = api.pixels();
    const view = Module.HEAPU8.subarray(ptr, ptr + n);
    let text = '';
    for (let i = 0; i < n; i += 0x8000) text += String.fromCharCode.apply(null, view.subarray(i, Math.min(n, i + 0x8000)));
    return btoa(text);
  };
  // Draws `count` frames back to back on the input of the last frame (the
  // effect's cost alone, as ffgl-render --bench measures it) and waits for
  // the GPU: frames per second.
  window.zyn.bench = function (count) {
    api.finish();
    const t0 = performance.now();
    for (let i = 0; i < count; ++i) {
      const t = state.frame / state.fps;
      api.frame(2, t, state.bpm, Math.fround(barPhase(t, state.bpm)));
      state.frame += 1;
    }
    api.finish();
    return (count * 1000) / (performance.now() - t0);
  };
})();
