// The product name and version; the native configuration carries the same.
window.VELKA_APP = Object.freeze({ name: 'VELKA Studio 2', version: '2.2.0' });
