// Addresses of the deployment's two servers, fixed when the page is built
// (build.mjs --api-base / --realtime-url). Outside a bundle (node's own test
// runner imports the pure modules directly) the build constants do not exist,
// so the loopback defaults of the build stand in.

/* global __ORBIA_API_BASE_URL__, __ORBIA_REALTIME_URL__ */
export const API_BASE_URL = typeof __ORBIA_API_BASE_URL__ === 'string' ? __ORBIA_API_BASE_URL__ : 'http://127.0.0.1:47880/orbia/api';

export const REALTIME_URL = typeof __ORBIA_REALTIME_URL__ === 'string' ? __ORBIA_REALTIME_URL__ : 'http://127.0.0.1:47881';

// The site root is the API base without its last "/api" segment: promotion
// images and the user manual live there.
export const SITE_ROOT = API_BASE_URL.replace(/\/api\/?$/, '');

// The emergency login of this build: a verifier (security/verifier.js) of
// "<name>:<password>", set with the build setting ORBIA_EMERGENCY_LOGIN, or
// empty, and then no emergency login exists.
/* global __ORBIA_EMERGENCY_VERIFIER__ */
export const EMERGENCY_VERIFIER = typeof __ORBIA_EMERGENCY_VERIFIER__ === 'string' ? __ORBIA_EMERGENCY_VERIFIER__ : '';
