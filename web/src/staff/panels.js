// The staff chunk: every feature only staff use, with its libraries. Each
// import registers the feature (see registry.js). Add new staff panels here.
import './registry.js';
import '../admin/devices/index.js';
import '../broadcast/composer.js';
