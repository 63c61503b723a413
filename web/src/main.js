import './style.css';
import { startLoginPage } from './start.js';

startLoginPage();
