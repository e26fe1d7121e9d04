// Page script entry (bundled into renderer.js).
import { startPage, whenParsed } from './page.js';

whenParsed(() => startPage());
