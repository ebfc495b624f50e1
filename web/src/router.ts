import { createRouter, createWebHashHistory } from 'vue-router'
import HomeView from './views/HomeView.vue'
import CopyTextView from './views/CopyTextView.vue'

export const router = createRouter({
  history: createWebHashHistory('/static/'),
  routes: [
    { path: '/', component: HomeView },
    { path: '/play', name: 'play', component: () => import('./views/PlayViewNew.vue') },
    { path: '/auth', name: 'auth', component: () => import('./views/Auth.vue') },
    { path: '/text', name: 'text', component: CopyTextView },
    { path: '/sync', name: 'sync', component: () => import('./views/SyncView.vue') },
  ],
})
