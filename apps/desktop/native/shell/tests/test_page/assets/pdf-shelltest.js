// Stands in for the PDF library: loaded on first use, it starts its module worker.
export function echoThroughWorker(text) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./pdf.worker.min-shelltest.mjs', import.meta.url), { type: 'module' });
    worker.onmessage = (event) => {
      worker.terminate();
      resolve(event.data);
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || 'worker failed'));
    };
    worker.postMessage(text);
  });
}
