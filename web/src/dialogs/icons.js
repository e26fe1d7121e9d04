// Fixed inline icons (stroke icons, 24-unit grid). Only these constant strings
// are ever parsed as markup.
const svg = (cls, body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" class="${cls}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const ICON_CHECK = (cls = 'w-5 h-5') => svg(cls, '<path d="M5 13l4 4L19 7"/>');
export const ICON_CHECK_CIRCLE = (cls = 'w-5 h-5') => svg(cls, '<circle cx="12" cy="12" r="9"/><path d="M8.5 12.5l2.5 2.5 4.5-5"/>');
export const ICON_EXCLAMATION_CIRCLE = (cls = 'w-5 h-5') =>
  svg(cls, '<circle cx="12" cy="12" r="9"/><path d="M12 7.5v5.5"/><path d="M12 16.5h.01"/>');
export const ICON_CROSS = (cls = 'w-5 h-5') => svg(cls, '<path d="M6 6l12 12M18 6L6 18"/>');
export const ICON_INFO = (cls = 'w-5 h-5') => svg(cls, '<circle cx="12" cy="12" r="9"/><path d="M12 11v5"/><path d="M12 7.5h.01"/>');
export const ICON_WARNING = (cls = 'w-5 h-5') =>
  svg(
    cls,
    '<path d="M10.3 4.2L2.6 17.5A2 2 0 0 0 4.3 20.5h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z"/><path d="M12 9.5v4"/><path d="M12 17h.01"/>'
  );
