// Refuses to run inside a frame. Evaluated first, before the document has
// finished loading: inside a frame it replaces everything with a notice,
// stops loading and aborts the script, so nothing of the page starts.
const NOTICE =
  '<body style="margin:0"><div style="height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;box-sizing:border-box;padding:20px;background:#0f172a;color:#94a3b8;font-family:sans-serif;font-size:12px;text-align:center">' +
  '<strong style="color:#f1f5f9;margin-bottom:4px">Incrustación no permitida</strong>' +
  '<span>Esta aplicación no puede ejecutarse dentro de un marco o iframe.</span></div></body>';

function insideFrame() {
  try {
    return window.self !== window.top;
  } catch {
    return true;
  }
}

if (insideFrame()) {
  document.documentElement.innerHTML = NOTICE;
  try {
    window.stop();
  } catch {
    // Nothing more to stop.
  }
  throw new Error('ORBIA Rivevurerer: Incrustación dentro de iframe prevenida.');
}
