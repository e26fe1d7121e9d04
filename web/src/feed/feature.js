// The feed plugs into the page: the public tab "Chat Público", its set-up,
// and the first load and 10-minute refresh of the start-up sequence.
import { registerFeature } from '../plugin/page.js';
import { fetchPromotions } from './fetchPromotions.js';
import { setupFeed } from './index.js';

registerFeature({
  key: 'feed',
  tab: { id: 'tab-chat', panel: 'panel-chat', label: 'Chat Público' },
  ready: setupFeed,
  feedLoader: fetchPromotions,
});
